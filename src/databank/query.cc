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

// The first slot (in slot order) for this path and key that still describes the file.
const CacheSlot* Lookup(const Cache<CacheSlot>& cache, std::string_view path, std::string_view key,
                        FileCheck& file) {
  for (const CacheSlot& slot : cache.slots) {
    if (slot.path == path && slot.key == key && file.Holds(slot.stamp, slot.racy_hash)) {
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

  // The one look at the file of this call: every cache below is validated against it. The
  // stamp is taken before the content is read: should the file change while it is read, the
  // entry cached below carries the older stamp and is never used. No stamp: no file.
  std::optional<FileCheck> file;
  if (const std::string& resolved = ResolvedPath(*this, databank); !resolved.empty()) {
    file.emplace(s, resolved);
  }
  if (!file || !file->stamp()) {
    if (s.logging()) {
      LogIO("Database " + std::string(databank) + " serial  Query [" + std::string(key) +
            "] ==>> DATABANK NOT FOUND!!");
    }
    return "";
  }

  const std::string& path = file->path();
  if (s.write_caching()) {
    if (const CacheSlot* slot = Lookup(s.write_cache, path, key, *file)) {
      std::string value = Trim(slot->value);
      if (s.logging()) {
        LogIO("Database " + std::string(databank) + " Query [" + std::string(key) +
              "] ==>> DeCached from write cache [" + value + "]");
      }
      return value;
    }
  }
  if (s.caching()) {
    if (const CacheSlot* slot = Lookup(s.read_cache, path, key, *file)) {
      std::string value = Trim(slot->value);
      if (s.logging()) {
        LogIO("Database " + std::string(databank) + " Query [" + std::string(key) +
              "] ==>> DeCached from read cache [" + value + "]");
      }
      return value;
    }
  }
  if (file->stamp()->size == 0) return "";

  // The line index answers while it describes the file; otherwise the file is read and
  // indexed (and the index kept while caching is on).
  std::optional<std::string> found;
  std::string channel;
  const std::shared_ptr<LineIndex> index = file->Lines();
  if (index == nullptr) s.read_failure = file->read_failure();
  if (index != nullptr) {
    channel = "1";
    found = index->FindValue(key);
  }

  std::string result;
  std::optional<platform::FileStamp> cache_stamp = file->stamp();
  std::optional<std::uint64_t> racy_hash = file->LinesRacyHash();
  if (found) {
    if (found->empty()) {
      // An entry with an empty value is no entry: remove its lines, but only while they are
      // still so under the writer lock (another writer may have stored a value since).
      const WriteResult removal = RemoveEntryIf(*this, databank, key, {.only_if_empty = true});
      if (removal.outcome == SetOutcome::kRewritten) {
        cache_stamp = removal.stamp;
        racy_hash.reset();  // the file as this process wrote it
      }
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
    slot.racy_hash = racy_hash;
  }
  if (s.logging()) {
    LogIO("Database " + std::string(databank) + " serial " + channel + " Query [" +
          std::string(key) + "] ==>> [" + result + "]");
  }
  return result;
}

}  // namespace qel::databank
