// Whole databanks: the readers' view of all entries, and compaction.
#include <optional>
#include <string>
#include <unordered_set>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/store_state.h"
#include "databank/swap.h"
#include "platform/files.h"
#include "platform/locked_file.h"

namespace qel::databank {
namespace {

// What a reader sees: the first line of each key, trimmed; a key whose first line has an
// empty value is no entry (a query removes all its lines).
std::vector<Entry> EntriesOf(std::string_view bytes) {
  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  ForEachLine(bytes, [&](const LineSpan& span) {
    const LineParts parts = SplitLine(LineText(bytes, span));
    if (!parts.has_equals || parts.key.empty()) return;
    // Keys are compared upper-cased, and only a key's first line counts, even when its value is
    // empty. So "x=" followed by "X=5" gives no entry at all.
    if (!seen.insert(ToUpper(parts.key)).second) return;
    if (!parts.value.empty())
      entries.push_back(Entry{std::string(parts.key), std::string(parts.value)});
  });
  return entries;
}

}  // namespace

// An empty databank text, or one that resolves to no path, fails as invalid before any file is
// read. A read failure, including one for a file over kMaxDatabankSize, is passed on unchanged.
Result<std::vector<Entry>> Store::Entries(std::string_view databank_in) {
  Start();
  const std::string_view databank = TrimView(databank_in);
  const std::string path = databank.empty() ? std::string() : ResolvePath(databank);
  if (path.empty()) {
    return Failure{FailureKind::kInvalid, "", std::string(databank), 0,
                   "names no file (empty, or ends in \"\\\")"};
  }
  Result<std::string> bytes = platform::ReadFile(path, kMaxDatabankSize);
  if (!bytes) return bytes.failure();
  return EntriesOf(*bytes);
}

WriteResult Store::Compact(std::string_view databank_in) {
  Start();
  WriteResult result;
  const std::string_view databank = TrimView(databank_in);
  if (databank.empty()) return result;
  const std::string path = ResolvePath(databank);
  // An empty text or a path ending in "\" names no file, so the untouched default result is
  // returned.
  if (path.empty() || path.back() == '\\') return result;

  const auto failed = [&result](Failure failure) {
    result.outcome = SetOutcome::kFailed;
    result.failure = std::move(failure);
    return result;
  };
  // The exclusive lock is held from the read through the replace, so no other writer can change
  // the file between the comparison and the rewrite.
  Result<platform::LockedFile> file =
      platform::LockedFile::Open(path, platform::LockedFile::kExclusive, false);
  if (!file) {
    // A missing file has nothing to compact and counts as unchanged, not as a failure.
    if (file.kind() == FailureKind::kNotFound) {
      result.outcome = SetOutcome::kUnchanged;
      return result;
    }
    return failed(file.failure());
  }
  const Result<std::string> bytes = file->ReadAll(kMaxDatabankSize);
  if (!bytes) return failed(bytes.failure());

  std::string content;
  for (const Entry& entry : EntriesOf(*bytes)) {
    content += entry.key;
    content += '=';
    content += entry.value;
    content += kLineEnd;
  }
  // A file that already holds exactly its readers' view is neither claimed nor written. For
  // example, "a=1" plus a line end stays as it is, while "a=1", "A=2" becomes just "a=1".
  if (content == *bytes) {
    result.outcome = SetOutcome::kUnchanged;
    result.stamp = file->KnownStamp();
    return result;
  }

  Result<SwapClaim> claim = AllocateSwap(*this, databank);
  if (!claim) return failed(claim.failure());
  const Status replaced = ReplaceLocked(*this, *file, content, path);
  // The swap is given back whether or not the replace succeeded, and before its failure is
  // returned.
  ReleaseSwap(*claim);
  if (!replaced) return failed(replaced.failure());
  // Leftover cleanup runs only after a successful rewrite.
  RemoveLeftoversOnce(state(), *file, path);
  result.outcome = SetOutcome::kRewritten;
  result.stamp = file->KnownStamp();
  return result;
}

}  // namespace qel::databank
