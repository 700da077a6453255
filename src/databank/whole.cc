// Whole databanks: the readers' view of all entries, and compaction.
#include <optional>
#include <string>
#include <unordered_set>

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {
namespace {

// What a reader sees: the first line of each key, trimmed; a key whose first line has an
// empty value is no entry (a query removes all its lines).
std::vector<Entry> EntriesOf(std::string_view bytes) {
  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  for (const LineSpan& span : SplitLines(bytes)) {
    const std::string_view line = LineText(bytes, span);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    if (key.empty() || !seen.insert(ToUpper(key)).second) continue;
    std::string value = Trim(line.substr(eq + 1));
    if (!value.empty()) entries.push_back(Entry{std::move(key), std::move(value)});
  }
  return entries;
}

}  // namespace

std::vector<Entry> DatabankEntries(TextRef databank_ref) {
  const std::string& databank = databank_ref.Trimmed();
  if (databank.empty()) return {};
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty()) return {};
  const std::optional<std::string> bytes = platform::ReadFile(path);
  if (!bytes) return {};
  return EntriesOf(*bytes);
}

SetOutcome CompactDatabank(TextRef databank_ref) {
  const std::string& databank = databank_ref.Trimmed();
  if (databank.empty()) return SetOutcome::kIgnored;
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || path.back() == '\\') return SetOutcome::kIgnored;

  platform::FileError error = platform::FileError::kNone;
  const std::unique_ptr<platform::LockedFile> file =
      platform::LockedFile::Open(path, platform::LockedFile::kExclusive, false, &error);
  if (!file) {
    return error == platform::FileError::kNotFound ? SetOutcome::kUnchanged : SetOutcome::kFailed;
  }
  const std::optional<std::string> bytes = file->ReadAll();
  if (!bytes) return SetOutcome::kFailed;

  std::string content;
  for (const Entry& entry : EntriesOf(*bytes)) {
    content += entry.key;
    content += '=';
    content += entry.value;
    content += kLineEnd;
  }
  if (content == *bytes) return SetOutcome::kUnchanged;

  std::string swap_name = databank;
  const std::optional<SwapClaim> claim = AllocateSwap(swap_name);
  if (!claim) return SetOutcome::kFailed;
  const bool replaced = file->ReplaceContent(content);
  ReleaseSwap(*claim);
  return replaced ? SetOutcome::kRewritten : SetOutcome::kFailed;
}

}  // namespace qel::databank
