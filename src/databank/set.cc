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

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {

std::string MethodNote;

namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The file after a rewrite of key: every line that survives, exactly as stored and ended by
// CR LF, then key=value when value is not empty. Dropped: blank lines, lines whose key is
// empty ("=5"), lines whose value is empty ("x="), and every line of key.
std::string RewrittenContent(std::string_view bytes, std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(bytes.size() + key.size() + value.size() + 3);
  for (const LineSpan& span : SplitLines(bytes)) {
    const std::string_view line = LineText(bytes, span);
    if (Trim(line).empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string line_key = Trim(line.substr(0, eq));
      if (line_key.empty() || Trim(line.substr(eq + 1)).empty()) continue;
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
struct KeyLine {
  LineSpan span;
  std::size_t eq = 0;  // index of the line's first "=" within the line
};
std::optional<KeyLine> FindKeyLine(std::string_view bytes, const std::vector<LineSpan>& lines,
                                   std::string_view key) {
  for (const LineSpan& span : lines) {
    const std::string_view line = LineText(bytes, span);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (EqualsIgnoreCase(Trim(line.substr(0, eq)), key)) return KeyLine{span, eq};
  }
  return std::nullopt;
}

}  // namespace

WriteResult WriteEntry(TextRef databank_ref, TextRef key_ref, TextRef value_ref,
                       const SerialChoice* serial, std::int32_t* serial_written) {
  const std::string& databank = databank_ref.Trimmed();
  std::string& key = key_ref.Trimmed();
  const std::string& value = value_ref.Trimmed();
  WriteResult result;
  if (databank.empty() || key.empty()) return result;
  MethodNote.clear();
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || path.back() == '\\') return result;
  // A key holding "=" or a line break, or a value holding a line break, would be stored as
  // other keys or other lines than the ones meant.
  if (key.find('=') != std::string::npos || HasLineBreak(key) || HasLineBreak(value)) {
    result.outcome = SetOutcome::kFailed;
    return result;
  }

  const bool removal = value.empty();
  std::string working = value;  // the value as written (with its filling spaces in place)
  std::string inscribed_count;  // "" unless written in place
  std::string new_channel;      // "" unless rewritten
  std::string swap_channel;     // "" unless rewritten
  const bool write_caching = !WriteCachingDisabled && !CachingDisabled;

  if (removal) {
    MethodNote += "Removing. ";
  } else if (write_caching) {
    const std::optional<platform::FileStamp> stamp_now = platform::StampOf(path);
    for (const CacheSlot& slot : WriteCache.slots) {
      if (Trim(slot.path) == path && StampMatches(slot.stamp, stamp_now) && Trim(slot.key) == key &&
          Trim(slot.value) == value) {
        if (DatabankIOLogging) {
          LogDatabankIO("Database " + path + " Set [" + key + "] ==>> DeCached from write cache [" +
                        Trim(slot.value) + "] value already recorded");
        }
        result.outcome = SetOutcome::kCached;
        result.stamp = stamp_now;
        return result;
      }
    }
  }

  {
    platform::FileError error = platform::FileError::kNone;
    std::unique_ptr<platform::LockedFile> file =
        platform::LockedFile::Open(path, platform::LockedFile::kExclusive, !removal, &error);
    std::optional<std::string> bytes;
    if (file) bytes = file->ReadAll();

    bool rewrite = removal;
    if (!file || !bytes) {
      if (removal) MethodNote += "Doesn't fit in or is empty (using standard method). ";
      // Removing a key from a file that does not exist leaves nothing to do.
      result.outcome = (removal && !file && error == platform::FileError::kNotFound)
                           ? SetOutcome::kUnchanged
                           : SetOutcome::kFailed;
      rewrite = false;
    } else if (!removal) {
      const std::vector<LineSpan> lines = SplitLines(*bytes);
      if (serial != nullptr) {
        // A serial entry: the first free number from the one chosen, decided here under the
        // lock, so that an entry another writer has just made is never overwritten.
        std::int32_t n = serial->first;
        while (!FindValue(*bytes, serial->base + Decimal(n)).value_or("").empty()) ++n;
        key = serial->base + Decimal(n);
        if (serial_written != nullptr) *serial_written = n;
      }
      const std::optional<KeyLine> found = FindKeyLine(*bytes, lines, key);
      if (found) {
        const std::string_view line = LineText(*bytes, found->span);
        if (EqualsIgnoreCase(Trim(line.substr(found->eq + 1)), value)) {
          MethodNote = " Value already recorded. Aborting write.";
          result.outcome = SetOutcome::kUnchanged;
          result.stamp = file->Stamp();
          result.content = std::move(bytes);
        } else {
          MethodNote += "Overwriting existant. ";
          const std::size_t room = found->span.length - (found->eq + 1);
          if (value.size() <= room) {
            MethodNote += "Inscribing. ";
            if (value.size() < room) {
              working.append(room - value.size(), ' ');
              MethodNote +=
                  "String enlarged (to " + Decimal(static_cast<long long>(room)) + " bytes). ";
            }
            // The whole value region in one positioned write: a reader sees the old or the
            // new value, never a mixture.
            const std::size_t offset = found->span.offset + found->eq + 1;
            long long changed = 0;
            for (std::size_t i = 0; i < room; ++i) {
              if ((*bytes)[offset + i] != working[i]) ++changed;
            }
            if (file->WriteAt(static_cast<std::int64_t>(offset), working)) {
              inscribed_count = Decimal(changed);
              result.outcome = SetOutcome::kInscribed;
              bytes->replace(offset, room, working);
              result.content = std::move(bytes);
            } else {
              inscribed_count = "0";
              result.outcome = SetOutcome::kFailed;
            }
            result.stamp = file->Stamp();
          } else {
            rewrite = true;
          }
        }
      } else {
        MethodNote += "Appending. ";
        std::string addition;
        // A last line without its line end gets one first, so the new entry stands alone.
        if (!lines.empty() && lines.back().end_length == 0) addition += kLineEnd;
        addition += key;
        addition += '=';
        addition += value;
        addition += kLineEnd;
        if (file->Append(addition)) {
          result.outcome = SetOutcome::kAppended;
          *bytes += addition;
          result.content = std::move(bytes);
        } else {
          result.outcome = SetOutcome::kFailed;
        }
        result.stamp = file->Stamp();
      }
    }

    if (rewrite) {
      MethodNote += "Doesn't fit in or is empty (using standard method). ";
      std::string swap_name = databank;
      const std::optional<SwapClaim> claim = AllocateSwap(swap_name);
      if (!claim) {
        result.outcome = SetOutcome::kFailed;
      } else {
        new_channel = "1";
        swap_channel = "2";
        std::string content = RewrittenContent(*bytes, key, value);
        if (file->ReplaceContent(content)) {
          result.outcome = SetOutcome::kRewritten;
          result.content = std::move(content);
        } else {
          result.outcome = SetOutcome::kFailed;
        }
        result.stamp = file->Stamp();
        ReleaseSwap(*claim);
      }
    }
    // The lock is released here, after the stamp was read.
  }
  if (result.outcome == SetOutcome::kFailed) {
    result.stamp.reset();
    result.content.reset();
  }

  if (write_caching) {
    CacheSlot& slot = WriteCache.Next();
    slot.path = path;
    slot.stamp = result.stamp;
    slot.key = key;
    slot.value = working;
  }
  if (DatabankIOLogging) {
    LogDatabankIO("Database " + databank + " serial " + new_channel + " Set [" + key + "], [" +
                  working + "]");
    LogDatabankIO(" Methods: " + MethodNote);
    LogDatabankIO(" Swap serial " + swap_channel + " Set");
    LogDatabankIO(" Bytes inscribed " + inscribed_count);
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
