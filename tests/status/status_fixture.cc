/*
 * Implements the shared test setup and helpers. The constructor turns STATUS.log on and restarts
 * the modules so the option takes effect, then installs the recording user interface; the
 * destructor detaches it. WriteStatus points the root databank at kStatus before writing it, the
 * log helpers read STATUS.log from C:\Apps\PM, and FilledTo and ContainsInOrder build and check
 * test content.
 */
#include "status_fixture.h"

#include <algorithm>

#include "databank/databank.h"
#include "status/status.h"
#include "usage_log/usage_log.h"

namespace qel::status {

StatusFixture::StatusFixture() {
  // Options are only read when the modules are made, so the Restart on the next line is what
  // applies this setting.
  modules_.options().registry.status_logging = true;
  modules_.Restart();
  platform::SetCurrentUi(&ui_);
}

StatusFixture::~StatusFixture() { platform::SetCurrentUi(nullptr); }

void StatusFixture::WriteStatus(const std::string& content) {
  drive_.Write("C:\\FileLoc", std::string("STATUS=") + kStatus + "\r\n");
  drive_.Write(kStatus, content);
}

std::vector<std::string> StatusFixture::LogTexts() const {
  return testing::LogTexts(drive_.Read("C:\\Apps\\PM\\STATUS.log"));
}

int StatusFixture::CountLog(const std::string& text) const {
  const auto texts = LogTexts();
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

std::string FilledTo(const std::string& head, std::size_t size) {
  std::string content = head;
  // Lines are 100 bytes while at least 200 remain, then one last line takes the exact rest: with a
  // 30-byte head and size 330, remaining 300 and 200 each give 100 bytes, remaining 100 gives the
  // final 100, ending at 330.
  for (int n = 0; content.size() < size; ++n) {
    const std::string key = "Fill" + std::to_string(n) + "=";
    const std::size_t remaining = size - content.size();
    const std::size_t line = remaining >= 200 ? 100 : remaining;
    // "Fill0=" is 6 bytes, so a 100-byte line holds 92 x's plus CRLF; the size - head >= 100
    // precondition keeps the count of x's from going negative.
    content += key + std::string(line - key.size() - 2, 'x') + "\r\n";
  }
  return content;
}

::testing::AssertionResult ContainsInOrder(const std::vector<std::string>& lines,
                                           const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& want : expected) {
    // The search starts just after the previous match, so expected lines must appear in order and
    // one log line cannot satisfy two expected entries.
    at = std::find(at, lines.end(), want);
    if (at == lines.end()) {
      std::string all;
      for (const std::string& line : lines) all += "\n  [" + line + "]";
      return ::testing::AssertionFailure()
             << "missing (in this order) [" << want << "] among:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qel::status
