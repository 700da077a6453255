// DatabankQuery and the read and write caches.
#include <optional>
#include <string>

#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {

Cache<CacheSlot> ReadCache;
Cache<CacheSlot> WriteCache;

namespace {

// The first slot (in slot order) for this path and key whose stamp still describes the file.
const CacheSlot* Lookup(const Cache<CacheSlot>& cache, const std::string& path,
                        const std::string& key,
                        const std::optional<platform::FileStamp>& stamp_now) {
  for (const CacheSlot& slot : cache.slots) {
    if (slot.path == path && StampMatches(slot.stamp, stamp_now) && slot.key == key) {
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> FindValue(std::string_view bytes, std::string_view key) {
  for (const LineSpan& span : SplitLines(bytes)) {
    const std::string_view line = LineText(bytes, span);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (EqualsIgnoreCase(Trim(line.substr(0, eq)), key)) return Trim(line.substr(eq + 1));
  }
  return std::nullopt;
}

std::string DatabankQuery(TextRef databank_ref, TextRef key_ref) {
  const std::string& databank = databank_ref.Trimmed();
  const std::string& key = key_ref.Trimmed();
  if (databank.empty() || key.empty()) return "";

  std::string name = databank;
  const std::string path = ResolveDatabankPath(name);
  // The stamp is read before the content: should the file change while it is read, the
  // entry cached below carries the older stamp and is never used. No stamp: no file.
  const std::optional<platform::FileStamp> stamp =
      path.empty() ? std::nullopt : platform::StampOf(path);
  if (!stamp) {
    if (DatabankIOLogging) {
      LogDatabankIO("Database " + databank + " serial  Query [" + key +
                    "] ==>> DATABANK NOT FOUND!!");
    }
    return "";
  }

  if (!WriteCachingDisabled && !CachingDisabled) {
    if (const CacheSlot* slot = Lookup(WriteCache, path, key, stamp)) {
      std::string value = Trim(slot->value);
      if (DatabankIOLogging) {
        LogDatabankIO("Database " + databank + " Query [" + key +
                      "] ==>> DeCached from write cache [" + value + "]");
      }
      return value;
    }
  }
  if (!CachingDisabled) {
    if (const CacheSlot* slot = Lookup(ReadCache, path, key, stamp)) {
      std::string value = Trim(slot->value);
      if (DatabankIOLogging) {
        LogDatabankIO("Database " + databank + " Query [" + key +
                      "] ==>> DeCached from read cache [" + value + "]");
      }
      return value;
    }
  }
  if (stamp->size == 0) return "";

  // The line index answers while it describes the file; otherwise the file is read (and
  // indexed, unless caching is off).
  std::optional<std::string> found;
  std::string channel;
  if (const std::shared_ptr<LineIndex> index = FindLineIndex(path, stamp)) {
    channel = "1";
    found = index->FindValue(key);
  } else if (std::optional<std::string> bytes = platform::ReadFile(path)) {
    channel = "1";
    if (CachingDisabled) {
      found = FindValue(*bytes, key);
    } else {
      found = BuildLineIndex(path, *stamp, std::move(*bytes))->FindValue(key);
    }
  }

  std::string result;
  std::optional<platform::FileStamp> cache_stamp = stamp;
  if (found) {
    if (found->empty()) {
      // An entry with an empty value is no entry: remove its lines.
      std::string db = databank;
      std::string k = key;
      const WriteResult removal = RemoveEntryWithResult(db, k);
      if (removal.outcome == SetOutcome::kRewritten) cache_stamp = removal.stamp;
    } else {
      result = *found;
    }
  }

  if (!CachingDisabled) {
    CacheSlot& slot = ReadCache.Next();
    slot.path = path;
    slot.stamp = cache_stamp;
    slot.key = key;
    slot.value = result;
  }
  if (DatabankIOLogging) {
    LogDatabankIO("Database " + databank + " serial " + channel + " Query [" + key + "] ==>> [" +
                  result + "]");
  }
  return result;
}

}  // namespace qel::databank
