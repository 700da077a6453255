// Serial entries (base key + 1, 2, 3 ...), entry removal, line counts and the record check,
// with the serial and line-count caches.
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {
namespace {

void StoreSerial(Store::State& s, std::string_view databank, const std::string& path,
                 const std::optional<platform::FileStamp>& stamp,
                 const std::optional<std::uint64_t>& racy_hash, std::string_view base,
                 std::int32_t next) {
  SerialSlot& slot = s.serial_cache.Next();
  slot.databank = std::string(databank);
  slot.path = path;
  slot.stamp = stamp;
  slot.key = std::string(base);
  slot.next = next;
  slot.racy_hash = racy_hash;
}

// LineCount of a databank (its trimmed name) whose file the caller has just looked at.
std::int32_t LineCountAt(Store& store, std::string_view databank, FileCheck& file) {
  Store::State& s = store.state();
  if (!file.stamp() || file.stamp()->size == 0) return 0;
  if (s.caching()) {
    for (const LineCountSlot& slot : s.line_count_cache.slots) {
      if (slot.databank == databank && file.Holds(slot.stamp, slot.racy_hash)) return slot.count;
    }
  }
  std::int32_t count = 0;
  std::string handle;
  if (const std::shared_ptr<LineIndex> index = file.Lines()) {
    handle = "1";
    count = index->LineCount();
    if (s.caching() && file.stamp()) {
      LineCountSlot& slot = s.line_count_cache.Next();
      slot.databank = std::string(databank);
      slot.path = file.path();
      slot.stamp = file.stamp();
      slot.count = count;
      slot.racy_hash = file.LinesRacyHash();
    }
  }
  if (s.logging()) {
    store.LogIO("Database " + std::string(databank) + " serial " + handle +
                "(number of lines) ==>> [" + Decimal(count) + "]");
  }
  return count;
}

}  // namespace

std::int32_t Store::NextFreeSerial(std::string_view databank_in, std::string_view base_in) {
  Start();
  State& s = *state_;
  const std::string_view databank = TrimView(databank_in);
  const std::string_view base = TrimView(base_in);
  const std::string path = ResolvePath(databank);
  // The one look at the file of this call, taken before the scan: should the file change
  // during it, the entry stored below is never used. A missing file has no stamp and matches
  // nothing: a new file is scanned again.
  std::optional<FileCheck> file;
  if (!path.empty()) file.emplace(s, path);
  if (s.caching() && file) {
    for (const SerialSlot& slot : s.serial_cache.slots) {
      if (slot.databank == databank && slot.key == base &&
          file->Holds(slot.stamp, slot.racy_hash)) {
        return slot.next;
      }
    }
  }
  std::int32_t n = 0;
  std::string key(base);
  for (;;) {
    ++n;
    key.resize(base.size());
    key += Decimal(n);
    if (TrimView(Query(databank, key)).empty()) break;
  }
  if (s.caching() && file) {
    // The queries answered from the file as indexed under that stamp: the entry is as racy as
    // that index (and not stored when the index is no longer kept to say).
    const std::optional<platform::FileStamp>& stamp = file->stamp();
    if (!stamp) {
      StoreSerial(s, databank, path, stamp, std::nullopt, base, n);
    } else if (const std::shared_ptr<LineIndex> index = s.line_indexes.Find(path, stamp)) {
      StoreSerial(s, databank, path, stamp, index->racy_hash(), base, n);
    }
  }
  return n;
}

WriteResult Store::AppendSerial(std::string_view databank_in, std::string_view base_in,
                                std::string_view value_in, std::string_view unless_recorded) {
  Start();
  State& s = *state_;
  const std::string_view databank = TrimView(databank_in);
  const std::string_view base = TrimView(base_in);
  const std::string_view value = TrimView(value_in);
  if (s.logging()) {
    LogIO("Database " + std::string(databank) + " Append serial [" + std::string(base) + "] [" +
          std::string(value) + "]");
  }
  // The number is decided under the writer lock, on the file as the lock finds it, so that an
  // append never overwrites an entry another writer has just made. With the caches on, the
  // serial cache's number for this list is a hint for that decision and needs no look at the
  // file of its own: the locked file's stamp says whether it still holds (the search then
  // starts there) or not (the search starts at 1). NextFreeSerial is asked first only where
  // it says more: with the caches off, in the I/O log, and for an empty value (which removes
  // the entry of the first free number, so its number is not decided under the lock).
  SerialChoice choice{base, 1};
  if (!s.caching() || s.logging() || value.empty()) {
    choice.first = NextFreeSerial(databank, base);
  } else {
    // The newest entry for the list (the cache is filled in rotation: from the one stored
    // last, backwards), the one stored after the last append.
    for (std::size_t back = 0; back < kCacheSlots; ++back) {
      const SerialSlot& slot =
          s.serial_cache.slots[(s.serial_cache.cursor + kCacheSlots - back) % kCacheSlots];
      if (slot.databank == databank && slot.key == base) {
        choice.hint = SerialHint{slot.next, slot.stamp, slot.racy_hash};
        break;
      }
    }
  }
  WriteResult result = WriteEntry(*this, databank, std::string(base) + Decimal(choice.first), value,
                                  {.serial = &choice, .unless_recorded = unless_recorded});

  const bool wrote =
      result.outcome == SetOutcome::kAppended || result.outcome == SetOutcome::kInscribed ||
      result.outcome == SetOutcome::kRewritten || result.outcome == SetOutcome::kUnchanged;
  if (s.write_caching() && wrote) {
    // The next free number after the entry written, found in the file as written (its line
    // index): after a gap was filled, the entries that follow it are taken and are passed
    // over. Every number below the one chosen was taken (the search began at a number all
    // below which were taken); with none chosen (the file was recorded already), from the
    // search's own start.
    const std::string path = ResolvePath(databank);
    if (const std::shared_ptr<LineIndex> index = s.line_indexes.Find(path, result.stamp)) {
      std::int32_t next = result.serial > 0 ? result.serial : choice.first;
      while (!index->FindValue(std::string(base) + Decimal(next)).value_or("").empty()) ++next;
      StoreSerial(s, databank, path, result.stamp, index->racy_hash(), base, next);
    }
  }
  return result;
}

WriteResult Store::RemoveEntry(std::string_view databank, std::string_view key) {
  return RemoveEntryIf(*this, databank, key, {});
}

WriteResult RemoveEntryIf(Store& store, std::string_view databank_in, std::string_view key_in,
                          const WriteRequest& request) {
  const std::string_view databank = TrimView(databank_in);
  const std::string_view key = TrimView(key_in);
  if (store.state().logging()) {
    store.LogIO("Database " + std::string(databank) + " serial 0 RemoveEntry [" + std::string(key) +
                "]");
  }
  return WriteEntry(store, databank, key, "", request);
}

std::int32_t Store::LineCount(std::string_view databank_in) {
  Start();
  const std::string_view databank = TrimView(databank_in);
  const std::string path = ResolvePath(databank);
  if (path.empty()) return 0;
  FileCheck file(*state_, path);
  return LineCountAt(*this, databank, file);
}

bool Store::FileEntryEndsWith(std::string_view databank_in, std::string_view suffix) {
  Start();
  const std::string_view databank = TrimView(databank_in);
  const std::string path = ResolvePath(databank);
  if (path.empty()) return false;
  // The file's lines, from the index while it describes the file, else read (and indexed);
  // then the line count, on the same look at the file.
  FileCheck file(*state_, path);
  const std::shared_ptr<LineIndex> index = file.Lines();
  if (index == nullptr) return false;
  const std::int32_t count = file.stamp() ? LineCountAt(*this, databank, file) : index->LineCount();
  return index->FileValueEndsWith(suffix, count);
}

}  // namespace qel::databank
