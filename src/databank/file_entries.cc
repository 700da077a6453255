// FileEntryEndsWith: the check of the record databanks whether a file is recorded.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {
namespace {

// The check line by line over bytes read from the file.
bool ScanFileEntries(std::string_view bytes, std::string_view suffix, std::int32_t max_lines) {
  const std::vector<LineSpan> lines = SplitLines(bytes);
  const std::size_t count = static_cast<std::size_t>(std::max<std::int32_t>(0, max_lines));
  const std::string wanted = ToLower(suffix);
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    const std::string_view line = LineText(bytes, lines[i]);
    const std::string key = KeyOfLine(line);
    if (ToLower(std::string_view(key).substr(0, 4)) != "file") continue;
    const std::string value = ValueOfLine(line);
    if (value.size() < wanted.size()) continue;
    if (ToLower(std::string_view(value).substr(value.size() - wanted.size())) == wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool FileEntryEndsWith(TextRef databank_ref, std::string_view suffix) {
  const std::string& databank = databank_ref.Trimmed();
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty()) return false;

  if (CachingDisabled) {
    const std::optional<std::string> bytes = platform::ReadFile(path);
    if (!bytes) return false;
    std::string counted = databank;
    return ScanFileEntries(*bytes, suffix, LineCount(counted));
  }

  // The file's lines, from the index while it describes the file, else read (and indexed);
  // then the line count, on the same stamp.
  const std::optional<platform::FileStamp> stamp = platform::StampOf(path);
  std::shared_ptr<LineIndex> index = FindLineIndex(path, stamp);
  if (index == nullptr) {
    std::optional<std::string> bytes = platform::ReadFile(path);
    if (!bytes) return false;
    if (!stamp) {
      // Read, though no stamp could be taken: no index to keep.
      std::string counted = databank;
      return ScanFileEntries(*bytes, suffix, LineCount(counted));
    }
    index = BuildLineIndex(path, *stamp, std::move(*bytes));
  }
  return index->FileValueEndsWith(suffix, LineCountAt(databank, path, stamp));
}

}  // namespace qel::databank
