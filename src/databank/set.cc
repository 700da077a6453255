// DatabankSet: append, in-place overwrite ("inscribing") or whole-file rewrite, and the
// write cache.
//
// Every write holds the databank's writer lock (platform::LockedFile, exclusive) from the
// scan that chooses the method to the end of the write, so the scan and the write see the
// same file and no two writers of this machine interleave. The write-cache check before it
// takes no lock. A rewrite also claims the family's swap file (AllocateSwap) and replaces the
// file atomically, so that readers see the old or the new content and never a missing file.
#include <optional>
#include <string>
#include <unordered_set>

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {

std::string MethodNote;

namespace {

std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The file after a rewrite of key: every line that survives, exactly as stored and ended by
// CR LF, then key=value when value is not empty. Dropped: blank lines, lines whose key is
// empty ("=5"), lines whose value is empty ("x="), every line of key, and the later lines of
// a key whose first line has an empty value: readers take a key from its first line, so
// "x=" hides a later "x=5" (a query of x removes both), and dropping the first alone would
// bring an entry to light that no reader saw.
std::string RewrittenContent(std::string_view bytes, std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(bytes.size() + key.size() + value.size() + 3);
  std::unordered_set<std::string> seen;    // keys met so far, upper-cased
  std::unordered_set<std::string> hidden;  // keys whose first line has an empty value
  for (const LineSpan& span : SplitLines(bytes)) {
    const std::string_view line = LineText(bytes, span);
    if (Trim(line).empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string line_key = Trim(line.substr(0, eq));
      if (line_key.empty()) continue;
      std::string upper = ToUpper(line_key);
      const bool empty_value = Trim(line.substr(eq + 1)).empty();
      if (seen.insert(upper).second) {
        if (empty_value) hidden.insert(std::move(upper));
      } else if (hidden.count(upper) != 0) {
        continue;
      }
      if (empty_value) continue;
      if (EqualsIgnoreCase(line_key, key)) continue;
    }
    out += line;
    out += kLineEnd;
  }
  if (!value.empty()) {
    out += key;
    out += '=';
    out += value;
    out += kLineEnd;
  }
  return out;
}

// The first line of key in bytes.
std::optional<KeyLine> FindKeyLine(std::string_view bytes, const std::vector<LineSpan>& lines,
                                   std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = LineText(bytes, lines[i]);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (EqualsIgnoreCase(Trim(line.substr(0, eq)), key)) return KeyLine{lines[i], eq, i};
  }
  return std::nullopt;
}

// The locked file's lines as the write decides on them: from the line index while it
// describes the file, else from the bytes just read, scanned line by line.
class FileLines {
 public:
  explicit FileLines(std::shared_ptr<LineIndex> index) : index_(std::move(index)) {}
  explicit FileLines(std::string bytes) : bytes_(std::move(bytes)), lines_(SplitLines(bytes_)) {}

  const std::shared_ptr<LineIndex>& index() const { return index_; }
  std::string_view bytes() const { return index_ ? index_->bytes() : std::string_view(bytes_); }
  const std::vector<LineSpan>& lines() const { return index_ ? index_->lines() : lines_; }
  std::optional<KeyLine> FindKey(std::string_view key) const {
    return index_ ? index_->FindKey(key) : FindKeyLine(bytes_, lines_, key);
  }
  std::optional<std::string> ValueOf(std::string_view key) const {
    return index_ ? index_->FindValue(key) : FindValue(bytes_, key);
  }

 private:
  std::shared_ptr<LineIndex> index_;
  std::string bytes_;
  std::vector<LineSpan> lines_;
};

// What one pass over the locked file did.
struct Pass {
  WriteResult result;
  std::string working;          // the value as written (with its filling spaces in place)
  std::string inscribed_count;  // "" unless written in place
  std::string new_channel;      // "" unless rewritten
  std::string swap_channel;     // "" unless rewritten
  bool retry = false;           // the file changed while the swap was awaited: start again
};

// Takes the writer lock, scans the file, chooses the method and writes.
Pass LockedPass(const std::string& databank, const std::string& path, std::string& key,
                const std::string& value, const SerialChoice* serial, std::int32_t* serial_written,
                bool may_retry) {
  Pass pass;
  pass.working = value;
  WriteResult& result = pass.result;
  const bool removal = value.empty();
  MethodNote = removal ? "Removing. " : "";

  platform::FileError error = platform::FileError::kNone;
  const std::unique_ptr<platform::LockedFile> file =
      platform::LockedFile::Open(path, platform::LockedFile::kExclusive, !removal, &error);
  std::optional<FileLines> read;
  if (file) {
    // The line index stands in for the read only while it describes the locked file.
    const std::optional<platform::FileStamp> stamp = file->Stamp();
    if (std::shared_ptr<LineIndex> index = FindLineIndex(path, stamp)) {
      read.emplace(std::move(index));
    } else if (std::optional<std::string> bytes = file->ReadAll()) {
      std::shared_ptr<LineIndex> built =
          (stamp && !CachingDisabled) ? BuildLineIndex(path, *stamp, std::move(*bytes)) : nullptr;
      if (built != nullptr) {
        read.emplace(std::move(built));
      } else {
        read.emplace(std::move(*bytes));
      }
    }
  }
  if (!file || !read) {
    if (removal) MethodNote += "Doesn't fit in or is empty (using standard method). ";
    // Removing a key from a file that does not exist leaves nothing to do.
    result.outcome = (removal && !file && error == platform::FileError::kNotFound)
                         ? SetOutcome::kUnchanged
                         : SetOutcome::kFailed;
    return pass;
  }
  const FileLines& lines = *read;
  const std::shared_ptr<LineIndex> index = lines.index();
  // After a write: the index follows it when the locked file's new stamp is known.
  const auto stamp_after = [&]() -> std::optional<platform::FileStamp> {
    std::optional<platform::FileStamp> stamp = file->Stamp();
    if (!stamp || result.outcome == SetOutcome::kFailed) DropLineIndex(path);
    return stamp;
  };

  if (!removal) {
    if (serial != nullptr) {
      // A serial entry: the first free number from the one chosen, decided here under the
      // lock, so that an entry another writer has just made is never overwritten.
      std::int32_t n = serial->first;
      while (!lines.ValueOf(serial->base + Decimal(n)).value_or("").empty()) ++n;
      key = serial->base + Decimal(n);
      if (serial_written != nullptr) *serial_written = n;
    }
    const std::optional<KeyLine> found = lines.FindKey(key);
    if (!found) {
      MethodNote += "Appending. ";
      std::string addition;
      // A last line without its line end gets one first, so the new entry stands alone.
      if (!lines.lines().empty() && lines.lines().back().end_length == 0) addition += kLineEnd;
      addition += key;
      addition += '=';
      addition += value;
      addition += kLineEnd;
      result.outcome = file->Append(addition) ? SetOutcome::kAppended : SetOutcome::kFailed;
      result.stamp = stamp_after();
      if (index != nullptr && result.stamp && result.outcome == SetOutcome::kAppended) {
        index->Appended(addition, *result.stamp);
      }
      return pass;
    }

    const std::string_view line = LineText(lines.bytes(), found->span);
    if (EqualsIgnoreCase(Trim(line.substr(found->eq + 1)), value)) {
      MethodNote = " Value already recorded. Aborting write.";
      result.outcome = SetOutcome::kUnchanged;
      result.stamp = file->Stamp();
      return pass;
    }

    MethodNote += "Overwriting existant. ";
    const std::size_t room = found->span.length - (found->eq + 1);
    if (value.size() <= room) {
      MethodNote += "Inscribing. ";
      if (value.size() < room) {
        pass.working.append(room - value.size(), ' ');
        MethodNote += "String enlarged (to " + Decimal(static_cast<long long>(room)) + " bytes). ";
      }
      // The whole value region in one positioned write, at the line's real offset: a reader
      // sees the old or the new value, never a mixture.
      const std::size_t offset = found->span.offset + found->eq + 1;
      long long changed = 0;
      for (std::size_t i = 0; i < room; ++i) {
        if (lines.bytes()[offset + i] != pass.working[i]) ++changed;
      }
      if (file->WriteAt(static_cast<std::int64_t>(offset), pass.working)) {
        pass.inscribed_count = Decimal(changed);
        result.outcome = SetOutcome::kInscribed;
      } else {
        pass.inscribed_count = "0";
        result.outcome = SetOutcome::kFailed;
      }
      result.stamp = stamp_after();
      if (index != nullptr && result.stamp && result.outcome == SetOutcome::kInscribed) {
        index->Inscribed(found->line, offset, pass.working, *result.stamp);
      }
      return pass;
    }
  }

  // The rewrite: under the family's swap file, the surviving lines and the new one replace
  // the file at once.
  MethodNote += "Doesn't fit in or is empty (using standard method). ";
  std::string swap_name = databank;
  const std::optional<SwapClaim> claim = AllocateSwap(swap_name);
  if (!claim) {
    result.outcome = SetOutcome::kFailed;
    return pass;
  }
  if (claim->waited && may_retry && platform::StampOf(path) != file->Stamp()) {
    // While this writer waited for the swap file, a writer that honours only the swap file
    // changed the databank: start again from the file as it is now.
    ReleaseSwap(*claim);
    pass.retry = true;
    return pass;
  }
  pass.new_channel = "1";
  pass.swap_channel = "2";
  std::string content = RewrittenContent(lines.bytes(), key, value);
  result.outcome = file->ReplaceContent(content) ? SetOutcome::kRewritten : SetOutcome::kFailed;
  result.stamp = stamp_after();
  if (index != nullptr && result.stamp && result.outcome == SetOutcome::kRewritten) {
    BuildLineIndex(path, *result.stamp, std::move(content));
  }
  ReleaseSwap(*claim);
  return pass;
}

}  // namespace

WriteResult WriteEntry(TextRef databank_ref, TextRef key_ref, TextRef value_ref,
                       const SerialChoice* serial, std::int32_t* serial_written) {
  const std::string& databank = databank_ref.Trimmed();
  std::string& key = key_ref.Trimmed();
  const std::string& value = value_ref.Trimmed();
  if (databank.empty() || key.empty()) return {};
  MethodNote.clear();
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || path.back() == '\\') return {};
  // A key holding "=" or a line break, or a value holding a line break, would be stored as
  // other keys or other lines than the ones meant.
  if (key.find('=') != std::string::npos || HasLineBreak(key) || HasLineBreak(value)) {
    WriteResult refused;
    refused.outcome = SetOutcome::kFailed;
    return refused;
  }

  const bool write_caching = !WriteCachingDisabled && !CachingDisabled;
  if (!value.empty() && write_caching) {
    // The file's stamp is taken once a slot holds this very path, key and value.
    std::optional<std::optional<platform::FileStamp>> stamp_taken;
    for (const CacheSlot& slot : WriteCache.slots) {
      if (TrimmedView(slot.path) != path || TrimmedView(slot.key) != key ||
          TrimmedView(slot.value) != value) {
        continue;
      }
      if (!stamp_taken) stamp_taken = platform::StampOf(path);
      const std::optional<platform::FileStamp>& stamp_now = *stamp_taken;
      if (StampMatches(slot.stamp, stamp_now)) {
        if (DatabankIOLogging) {
          LogDatabankIO("Database " + path + " Set [" + key + "] ==>> DeCached from write cache [" +
                        Trim(slot.value) + "] value already recorded");
        }
        WriteResult cached;
        cached.outcome = SetOutcome::kCached;
        cached.stamp = stamp_now;
        return cached;
      }
    }
  }

  constexpr int kPasses = 3;
  Pass pass;
  for (int attempt = 1;; ++attempt) {
    pass = LockedPass(databank, path, key, value, serial, serial_written, attempt < kPasses);
    if (!pass.retry) break;
  }
  WriteResult& result = pass.result;
  if (result.outcome == SetOutcome::kFailed) result.stamp.reset();

  if (write_caching) {
    CacheSlot& slot = WriteCache.Next();
    slot.path = path;
    slot.stamp = result.stamp;
    slot.key = key;
    slot.value = pass.working;
  }
  if (DatabankIOLogging) {
    LogDatabankIO("Database " + databank + " serial " + pass.new_channel + " Set [" + key + "], [" +
                  pass.working + "]");
    LogDatabankIO(" Methods: " + MethodNote);
    LogDatabankIO(" Swap serial " + pass.swap_channel + " Set");
    LogDatabankIO(" Bytes inscribed " + pass.inscribed_count);
  }
  return result;
}

WriteResult SetWithResult(TextRef databank, TextRef key, TextRef value) {
  return WriteEntry(databank.get(), key.get(), value.get(), nullptr, nullptr);
}

SetOutcome DatabankSet(TextRef databank, TextRef key, TextRef value) {
  return WriteEntry(databank.get(), key.get(), value.get(), nullptr, nullptr).outcome;
}

}  // namespace qel::databank
