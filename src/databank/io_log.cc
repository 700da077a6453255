// The databank I/O log, "Database_IO.log" in the program's folder.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace qel::databank {
namespace {

// The fraction of the second of a seconds-since-midnight reading: at most seven significant
// digits, without a leading zero (".25"); "" on a whole second. Taken from the one reading,
// so it is always below one.
std::string FractionText(float seconds) {
  const float whole = std::floor(seconds);
  const float fraction = seconds - whole;  // exact in single precision
  if (!(fraction > 0.0f)) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(fraction));
  std::string text = buffer;
  const std::size_t exponent_at = text.find('e');
  if (exponent_at != std::string::npos) {
    // Very small fractions (just after midnight): the same digits without an exponent.
    const int exponent = std::atoi(text.c_str() + exponent_at + 1);  // negative here
    std::snprintf(buffer, sizeof buffer, "%.*f", 6 - exponent, std::strtod(text.c_str(), nullptr));
    text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
  }
  if (text.size() > 1 && text[0] == '0') text.erase(0, 1);
  return text;
}

}  // namespace

std::string LogLinePrefix() {
  const platform::LocalTime now = platform::Now();
  return platform::DateText(now) + " " + platform::TimeText(now) +
         FractionText(platform::SecondsSinceMidnight(now)) + "| ";
}

void Store::LogIO(std::string_view text) {
  std::string path = state_->program_folder;
  if (path.empty() || path.back() != '\\') path += '\\';
  path += kIoLogName;
  std::string line = LogLinePrefix();
  line += text;
  line += kLineEnd;
  // A line that cannot be written is lost; the operation goes on.
  (void)platform::AppendToFile(path, line);
}

}  // namespace qel::databank
