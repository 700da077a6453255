// What a Store keeps between calls, and the helpers its own files share.
//
// Not for the other modules: they use databank.h. The tests of the store read the caches
// and the method note through this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "databank/line_index.h"
#include "databank/store.h"
#include "platform/files.h"
#include "platform/locked_file.h"

namespace qel::databank {

// A cache entry: databank path (or name), the file's stamp when the entry was made (nullopt:
// no stamp could be read, and the entry matches nothing), key and value.
struct CacheSlot {
  std::string path;
  std::optional<platform::FileStamp> stamp;
  std::string key;
  std::string value;
};

struct SerialSlot {
  std::string databank;  // the trimmed name as the caller gave it
  std::optional<platform::FileStamp> stamp;
  std::string key;  // the trimmed base key
  std::int32_t next = 0;
};

struct LineCountSlot {
  std::string databank;  // the trimmed name as the caller gave it
  std::optional<platform::FileStamp> stamp;
  std::int32_t count = 0;
};

inline constexpr std::size_t kCacheSlots = 5;

// Each cache is filled in rotation: the cursor advances before every store, so the first
// slot filled after start-up is slot 1, then 2, 3, 4, 0, 1 ...; lookups take the first
// matching slot in slot order.
template <typename Slot>
struct Cache {
  std::array<Slot, kCacheSlots> slots{};
  std::uint8_t cursor = 0;
  Slot& Next() {
    cursor = static_cast<std::uint8_t>((cursor + 1) % kCacheSlots);
    slots[cursor] = Slot{};
    return slots[cursor];
  }
};

// Whether a cached stamp still describes the file: both known and equal.
inline bool StampMatches(const std::optional<platform::FileStamp>& cached,
                         const std::optional<platform::FileStamp>& now) {
  return cached.has_value() && now.has_value() && *cached == *now;
}

// A serial entry whose number is chosen under the writer lock: the first number from `first`
// whose entry base + number is free in the file as the lock finds it.
struct SerialChoice {
  std::string_view base;
  std::int32_t first = 1;
};

// What a write asks besides its key and value, decided under the writer lock on the file as
// the lock finds it (so that no other writer can come between the look and the write).
struct WriteRequest {
  // A serial entry: its number.
  const SerialChoice* serial = nullptr;
  // A removal made only while the key's first line still has an empty value: a query's
  // tidying up, which must never remove a value that another writer stored after the query
  // read the file.
  bool only_if_empty = false;
  // When not empty: nothing is written while a line of the file (of its first LineCount
  // lines) already has a key beginning with "file" and a value ending with this, letter case
  // aside (the record check of the locator). A file is so recorded once, whatever number of
  // programs record it at the same time.
  std::string_view unless_recorded{};
};

struct Store::State {
  explicit State(StoreOptions o);

  StoreOptions options;
  std::string program_folder;  // the option, or the running program's folder

  // Start-up.
  bool started = false;
  std::string temp_dir;  // DatabankTempDir
  StartReport start_report;

  // The one-entry path cache: the trimmed name last resolved, and its path.
  std::string last_name;
  std::string last_path;

  Cache<CacheSlot> read_cache;
  Cache<CacheSlot> write_cache;
  Cache<SerialSlot> serial_cache;
  Cache<LineCountSlot> line_count_cache;
  LineIndexes line_indexes;

  // The steps the last write took, in order.
  std::string method_note;
  // Why the last query could not read its file (nullopt when it read it, or had no need).
  std::optional<Failure> read_failure;
  // The databank paths whose folder a whole-file rewrite has cleared of the hidden copies
  // that dead writers left (once per databank and process).
  std::unordered_set<std::string> leftovers_removed;

  bool caching() const { return options.caching; }
  bool write_caching() const { return options.caching && options.write_caching; }
  bool logging() const { return options.io_logging; }
};

// Removes the hidden copies that writers which no longer run left beside the databank at
// path, the first time this process rewrites it whole (a look at the folder costs too much
// for every write): file is the databank, held under the writers' lock.
void RemoveLeftoversOnce(Store::State& s, platform::LockedFile& file, const std::string& path);

// DatabankSet of key in the store (for a serial entry: base + first, replaced by the entry
// chosen under the lock, which the result's key names), with the request's conditions.
WriteResult WriteEntry(Store& store, std::string_view databank, std::string_view key,
                       std::string_view value, const WriteRequest& request = {});
// RemoveEntry (its log line included) with the request's conditions.
WriteResult RemoveEntryIf(Store& store, std::string_view databank, std::string_view key,
                          const WriteRequest& request);

}  // namespace qel::databank
