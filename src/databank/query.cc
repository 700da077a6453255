// DatabankQuery and the read and write caches.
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

// The first slot (in slot order) for this path and key whose stamp still describes the file.
const CacheSlot* Lookup(const Cache<CacheSlot>& cache, std::string_view path, std::string_view key,
                        const std::optional<platform::FileStamp>& stamp_now) {
  for (const CacheSlot& slot : cache.slots) {
    if (slot.path == path && StampMatches(slot.stamp, stamp_now) && slot.key == key) {
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace

std::string Store::Query(std::string_view databank_in, std::string_view key_in) {
  Start();
  State& s = *state_;
  const std::string_view databank = TrimView(databank_in);
  const std::string_view key = TrimView(key_in);
  s.read_failure.reset();
  if (databank.empty() || key.empty()) return "";

  const std::string path = ResolvePath(databank);
  const platform::MappedPath mapped(path);
  // The stamp is read before the content: should the file change while it is read, the
  // entry cached below carries the older stamp and is never used. No stamp: no file.
  const std::optional<platform::FileStamp> stamp =
      path.empty() ? std::nullopt : platform::StampOf(mapped);
  if (!stamp) {
    if (s.logging()) {
      LogIO("Database " + std::string(databank) + " serial  Query [" + std::string(key) +
            "] ==>> DATABANK NOT FOUND!!");
    }
    return "";
  }

  if (s.write_caching()) {
    if (const CacheSlot* slot = Lookup(s.write_cache, path, key, stamp)) {
      std::string value = Trim(slot->value);
      if (s.logging()) {
        LogIO("Database " + std::string(databank) + " Query [" + std::string(key) +
              "] ==>> DeCached from write cache [" + value + "]");
      }
      return value;
    }
  }
  if (s.caching()) {
    if (const CacheSlot* slot = Lookup(s.read_cache, path, key, stamp)) {
      std::string value = Trim(slot->value);
      if (s.logging()) {
        LogIO("Database " + std::string(databank) + " Query [" + std::string(key) +
              "] ==>> DeCached from read cache [" + value + "]");
      }
      return value;
    }
  }
  if (stamp->size == 0) return "";

  // The line index answers while it describes the file; otherwise the file is read and
  // indexed (and the index kept while caching is on).
  std::optional<std::string> found;
  std::string channel;
  std::shared_ptr<LineIndex> index = s.line_indexes.Find(path, stamp);
  if (index == nullptr) {
    if (Result<std::string> bytes = platform::ReadFile(mapped, kMaxDatabankSize)) {
      index = s.line_indexes.Build(path, *stamp, std::move(*bytes));
    } else {
      s.read_failure = bytes.failure();
    }
  }
  if (index != nullptr) {
    channel = "1";
    found = index->FindValue(key);
  }

  std::string result;
  std::optional<platform::FileStamp> cache_stamp = stamp;
  if (found) {
    if (found->empty()) {
      // An entry with an empty value is no entry: remove its lines, but only while they are
      // still so under the writer lock (another writer may have stored a value since).
      const WriteResult removal = RemoveEntryIf(*this, databank, key, {.only_if_empty = true});
      if (removal.outcome == SetOutcome::kRewritten) cache_stamp = removal.stamp;
    } else {
      result = std::move(*found);
    }
  }

  if (s.caching()) {
    CacheSlot& slot = s.read_cache.Next();
    slot.path = path;
    slot.stamp = cache_stamp;
    slot.key = std::string(key);
    slot.value = result;
  }
  if (s.logging()) {
    LogIO("Database " + std::string(databank) + " serial " + channel + " Query [" +
          std::string(key) + "] ==>> [" + result + "]");
  }
  return result;
}

}  // namespace qel::databank
