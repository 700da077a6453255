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

void StoreSerial(Store::State& s, std::string_view databank,
                 const std::optional<platform::FileStamp>& stamp, std::string_view base,
                 std::int32_t next) {
  SerialSlot& slot = s.serial_cache.Next();
  slot.databank = std::string(databank);
  slot.stamp = stamp;
  slot.key = std::string(base);
  slot.next = next;
}

// The lines of the file at path while it has `stamp`: its index, else read and indexed.
std::shared_ptr<LineIndex> LinesAt(Store::State& s, const std::string& path,
                                   const std::optional<platform::FileStamp>& stamp) {
  if (std::shared_ptr<LineIndex> index = s.line_indexes.Find(path, stamp)) return index;
  Result<std::string> bytes = platform::ReadFile(path, kMaxDatabankSize);
  if (!bytes) return nullptr;
  // Read, though no stamp could be taken: an index for this call only.
  if (!stamp) return std::make_shared<LineIndex>(path, platform::FileStamp{}, std::move(*bytes));
  return s.line_indexes.Build(path, *stamp, std::move(*bytes));
}

// LineCount of a databank (its trimmed name) whose path and stamp the caller has just taken.
std::int32_t LineCountAt(Store& store, std::string_view databank, const std::string& path,
                         const std::optional<platform::FileStamp>& stamp) {
  Store::State& s = store.state();
  if (!stamp || stamp->size == 0) return 0;
  if (s.caching()) {
    for (const LineCountSlot& slot : s.line_count_cache.slots) {
      if (slot.databank == databank && StampMatches(slot.stamp, stamp)) return slot.count;
    }
  }
  std::int32_t count = 0;
  std::string handle;
  if (const std::shared_ptr<LineIndex> index = LinesAt(s, path, stamp)) {
    handle = "1";
    count = index->LineCount();
    if (s.caching()) {
      LineCountSlot& slot = s.line_count_cache.Next();
      slot.databank = std::string(databank);
      slot.stamp = stamp;
      slot.count = count;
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
  const auto stamp_now = [&]() -> std::optional<platform::FileStamp> {
    const std::string path = ResolvePath(databank);
    if (path.empty()) return std::nullopt;
    return platform::StampOf(path);
  };
  if (s.caching()) {
    // A missing file has no stamp and matches nothing: a new file is scanned again.
    const std::optional<platform::FileStamp> stamp = stamp_now();
    for (const SerialSlot& slot : s.serial_cache.slots) {
      if (slot.databank == databank && StampMatches(slot.stamp, stamp) && slot.key == base) {
        return slot.next;
      }
    }
  }
  // The stamp before the scan: should the file change during it, the entry stored below is
  // never used.
  const std::optional<platform::FileStamp> stamp_before = stamp_now();
  std::int32_t n = 0;
  std::string key(base);
  for (;;) {
    ++n;
    key.resize(base.size());
    key += Decimal(n);
    if (TrimView(Query(databank, key)).empty()) break;
  }
  if (s.caching()) StoreSerial(s, databank, stamp_before, base, n);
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
  const std::int32_t n = NextFreeSerial(databank, base);

  // The number is checked again under the writer lock: should another writer have taken it
  // since, the next free one is used, so an append never overwrites an entry.
  const SerialChoice choice{base, n};
  WriteResult result = WriteEntry(*this, databank, std::string(base) + Decimal(n), value,
                                  {.serial = &choice, .unless_recorded = unless_recorded});

  const bool wrote =
      result.outcome == SetOutcome::kAppended || result.outcome == SetOutcome::kInscribed ||
      result.outcome == SetOutcome::kRewritten || result.outcome == SetOutcome::kUnchanged;
  if (s.write_caching() && wrote) {
    // The next free number after the entry written, found in the file as written (its line
    // index): after a gap was filled, the entries that follow it are taken and are passed
    // over.
    if (const std::shared_ptr<LineIndex> index =
            s.line_indexes.Find(ResolvePath(databank), result.stamp)) {
      std::int32_t next = result.serial > 0 ? result.serial : n;
      while (!index->FindValue(std::string(base) + Decimal(next)).value_or("").empty()) ++next;
      StoreSerial(s, databank, result.stamp, base, next);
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
  return LineCountAt(*this, databank, path, platform::StampOf(path));
}

bool Store::FileEntryEndsWith(std::string_view databank_in, std::string_view suffix) {
  Start();
  const std::string_view databank = TrimView(databank_in);
  const std::string path = ResolvePath(databank);
  if (path.empty()) return false;
  // The file's lines, from the index while it describes the file, else read (and indexed);
  // then the line count, on the same stamp.
  const platform::MappedPath mapped(path);
  const std::optional<platform::FileStamp> stamp = platform::StampOf(mapped);
  const std::shared_ptr<LineIndex> index = LinesAt(*state_, path, stamp);
  if (index == nullptr) return false;
  const std::int32_t count =
      stamp ? LineCountAt(*this, databank, path, stamp) : LineCount(databank);
  return index->FileValueEndsWith(suffix, count);
}

}  // namespace qel::databank
