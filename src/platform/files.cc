// The system-neutral part of files.h: the names of hidden copies, and the count of the file
// calls that the system's implementation makes.
#include "platform/files.h"

#include <charconv>

#include "platform/file_calls.h"
#include "platform/files_test_helper.h"

namespace qel::platform {
namespace {

constexpr std::string_view kCopySuffixes[] = {".tmp", ".new"};

// The file calls made so far. Touched only by CountFileCall and read only by
// FileCallsForTesting.
FileCallCounts call_counts;

}  // namespace

void CountFileCall(FileCall call) {
  switch (call) {
    case FileCall::kStat:
      ++call_counts.stats;
      break;
    case FileCall::kOpen:
      ++call_counts.opens;
      break;
    case FileCall::kRead:
      ++call_counts.reads;
      break;
    case FileCall::kWrite:
      ++call_counts.writes;
      break;
    case FileCall::kLock:
      ++call_counts.locks;
      break;
    case FileCall::kClose:
      ++call_counts.closes;
      break;
  }
}

FileCallCounts FileCallsForTesting() { return call_counts; }

std::string HiddenCopyName(std::string_view file_name, int process_id, std::string_view suffix) {
  return "." + std::string(file_name) + "." + std::to_string(process_id) + std::string(suffix);
}

std::optional<int> HiddenCopyWriter(std::string_view entry, std::string_view file_name) {
  if (file_name.empty() || entry.size() < file_name.size() + 3 || entry[0] != '.' ||
      entry.substr(1, file_name.size()) != file_name || entry[1 + file_name.size()] != '.') {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(file_name.size() + 2);
  for (const std::string_view suffix : kCopySuffixes) {
    if (rest.size() <= suffix.size() || !rest.ends_with(suffix)) continue;
    const std::string_view digits = rest.substr(0, rest.size() - suffix.size());
    if (digits.front() < '1' || digits.front() > '9') return std::nullopt;
    int id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size() || id <= 0)
      return std::nullopt;
    return id;
  }
  return std::nullopt;
}

}  // namespace qel::platform
