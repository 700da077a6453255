// Serial entries (base key + 1, 2, 3 ...), entry removal and line counts, with the serial and
// line-count caches.
#include <optional>
#include <string>

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {

Cache<SerialSlot> SerialCache;
Cache<LineCountSlot> LineCountCache;

namespace {

std::optional<platform::FileStamp> StampOfDatabank(const std::string& databank) {
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty()) return std::nullopt;
  return platform::StampOf(path);
}

void StoreSerial(const std::string& databank, const std::optional<platform::FileStamp>& stamp,
                 const std::string& base, std::int32_t next) {
  SerialSlot& slot = SerialCache.Next();
  slot.databank = databank;
  slot.stamp = stamp;
  slot.key = base;
  slot.next = next;
}

}  // namespace

std::int32_t NextFreeSerial(TextRef databank_ref, TextRef base_ref) {
  const std::string& databank = databank_ref.Trimmed();
  const std::string& base = base_ref.Trimmed();
  if (!CachingDisabled) {
    // A missing file has no stamp and matches nothing: a new file is scanned again.
    const std::optional<platform::FileStamp> stamp_now = StampOfDatabank(databank);
    for (const SerialSlot& slot : SerialCache.slots) {
      if (slot.databank == databank && StampMatches(slot.stamp, stamp_now) && slot.key == base) {
        return slot.next;
      }
    }
  }
  // The stamp before the scan: should the file change during it, the entry stored below is
  // never used.
  const std::optional<platform::FileStamp> stamp_before = StampOfDatabank(databank);
  std::int32_t n = 0;
  for (;;) {
    ++n;
    std::string db = databank;
    std::string key = base + Decimal(n);
    if (Trim(DatabankQuery(db, key)).empty()) break;
  }
  if (!CachingDisabled) StoreSerial(databank, stamp_before, base, n);
  return n;
}

SetOutcome AppendSerial(TextRef databank_ref, TextRef base_ref, TextRef value_ref) {
  const std::string& databank = databank_ref.Trimmed();
  const std::string& base = base_ref.Trimmed();
  const std::string& value = value_ref.Trimmed();
  if (DatabankIOLogging) {
    LogDatabankIO("Database " + databank + " Append serial [" + base + "] [" + value + "]");
  }
  std::string db = databank;
  std::string b = base;
  const std::int32_t n = NextFreeSerial(db, b);

  // The number is checked again under the writer lock: should another writer have taken it
  // since, the next free one is used, so an append never overwrites an entry.
  const SerialChoice choice{base, n};
  std::int32_t written = n;
  std::string key = base + Decimal(n);
  std::string v = value;
  db = databank;
  const WriteResult result = WriteEntry(db, key, v, &choice, &written);

  const bool wrote =
      result.outcome == SetOutcome::kAppended || result.outcome == SetOutcome::kInscribed ||
      result.outcome == SetOutcome::kRewritten || result.outcome == SetOutcome::kUnchanged;
  if (!WriteCachingDisabled && !CachingDisabled && wrote) {
    // The next free number after the entry written, found in the file as written (its line
    // index): after a gap was filled, the entries that follow it are taken and are passed
    // over.
    std::string name = databank;
    if (const std::shared_ptr<LineIndex> index =
            FindLineIndex(ResolveDatabankPath(name), result.stamp)) {
      std::int32_t next = written;
      while (!index->FindValue(base + Decimal(next)).value_or("").empty()) ++next;
      StoreSerial(databank, result.stamp, base, next);
    }
  }
  return result.outcome;
}

WriteResult RemoveEntryWithResult(TextRef databank_ref, TextRef key_ref) {
  const std::string& databank = databank_ref.Trimmed();
  const std::string& key = key_ref.Trimmed();
  if (DatabankIOLogging) {
    LogDatabankIO("Database " + databank + " serial 0 RemoveEntry [" + key + "]");
  }
  std::string db = databank;
  std::string k = key;
  std::string empty;
  return SetWithResult(db, k, empty);
}

SetOutcome RemoveEntry(TextRef databank, TextRef key) {
  return RemoveEntryWithResult(databank.get(), key.get()).outcome;
}

std::int32_t LineCount(TextRef databank_ref) {
  const std::string& databank = databank_ref.Trimmed();
  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty()) return 0;
  return LineCountAt(databank, path, platform::StampOf(path));
}

std::int32_t LineCountAt(const std::string& databank, const std::string& path,
                         const std::optional<platform::FileStamp>& stamp) {
  if (!stamp || stamp->size == 0) return 0;
  if (!CachingDisabled) {
    for (const LineCountSlot& slot : LineCountCache.slots) {
      if (slot.databank == databank && StampMatches(slot.stamp, stamp)) return slot.count;
    }
  }

  std::int32_t count = 0;
  std::string handle;
  std::shared_ptr<LineIndex> index = FindLineIndex(path, stamp);
  std::optional<std::string> bytes;
  if (index == nullptr) {
    bytes = platform::ReadFile(path);
    if (bytes && !CachingDisabled) index = BuildLineIndex(path, *stamp, std::move(*bytes));
  }
  if (index != nullptr || bytes) {
    handle = "1";
    if (index != nullptr) {
      count = index->LineCount();
    } else {
      const std::vector<LineSpan> lines = SplitLines(*bytes);
      std::size_t n = lines.size();
      // One final empty line (a line end after the last line's own) is not counted.
      if (n > 0 && lines.back().length == 0) --n;
      count = static_cast<std::int32_t>(n);
    }
    if (!CachingDisabled) {
      LineCountSlot& slot = LineCountCache.Next();
      slot.databank = databank;
      slot.stamp = stamp;
      slot.count = count;
    }
  }
  if (DatabankIOLogging) {
    LogDatabankIO("Database " + databank + " serial " + handle + "(number of lines) ==>> [" +
                  Decimal(count) + "]");
  }
  return count;
}

}  // namespace qel::databank
