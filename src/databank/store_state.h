// What a Store keeps between calls, and the helpers its own files share.
//
// Not for the other modules: they use databank.h. The tests of the store read the caches
// and the method note through this header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "databank/line_index.h"
#include "databank/store.h"
#include "platform/files.h"
#include "platform/locked_file.h"

namespace qel::databank {

// Racy entries. Every cache entry carries the stamp of the file it was made from, and is
// trusted while the file has that stamp. An entry made from a read whose stamp was not
// settled (files.h: the file had changed just before it was read, within its file system's
// time step) is *racy*: it carries the hash of the content it was made from (racy_hash), and
// a call that would use it reads the file first (once per call, FileCheck) and uses it only
// while the content still has that hash. When that read is settled, the entries it confirms
// lose their hash and are trusted by their stamp from then on, and those it contradicts are
// emptied. An entry made by this process's own write under the writers' lock takes its stamp
// from the locked file after the write and is not racy.
//
// What is left: a program that ignores the lock and changes a file in place, keeping its
// size, within one step of the file system's clock after a write of ours (the stamp this
// write left then names both contents). The kernel's step is a few ms on ext4 and tmpfs; our
// writes push the time on by a nanosecond when the clock has not moved, which narrows it to
// a change made in the same step as ours and stamped with the very time ours has.

// A cache entry: databank path (or name), the file's stamp when the entry was made (nullopt:
// no stamp could be read, and the entry matches nothing), key and value.
struct CacheSlot {
  std::string path;
  std::optional<platform::FileStamp> stamp;
  std::string key;
  std::string value;
  std::optional<std::uint64_t> racy_hash;  // see Racy entries
};

struct SerialSlot {
  std::string databank;  // the trimmed name as the caller gave it
  std::string path;      // its file
  std::optional<platform::FileStamp> stamp;
  std::string key;  // the trimmed base key
  std::int32_t next = 0;
  std::optional<std::uint64_t> racy_hash;  // see Racy entries
};

struct LineCountSlot {
  std::string databank;  // the trimmed name as the caller gave it
  std::string path;      // its file
  std::optional<platform::FileStamp> stamp;
  std::int32_t count = 0;
  std::optional<std::uint64_t> racy_hash;  // see Racy entries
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
// whose entry base + number is free in the file as the lock finds it. With a hint (the serial
// cache's next number, not checked before the write), the search starts at the hint when the
// locked file still has the stamp the hint was cached with, and at 1 otherwise.
struct SerialHint {
  std::int32_t next = 0;
  std::optional<platform::FileStamp> stamp;
  std::optional<std::uint64_t> racy_hash;
};
struct SerialChoice {
  std::string_view base;
  std::int32_t first = 1;
  std::optional<SerialHint> hint{};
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
  std::string resolved;  // ResolvedPath's answer with caching off
  // The host mappings of the paths looked at last (a few: the scan goes round the root
  // databank, the locator, the record databank and STATUS), each kept while the environment
  // maps it the same (MappedPath::Refresh): spelling a path anew at every call would cost
  // more than the look at the file. Shared, so that a call in progress keeps its own.
  static constexpr std::size_t kMappingsKept = 8;
  std::array<std::shared_ptr<const platform::MappedPath>, kMappingsKept> mappings;
  std::size_t mappings_cursor = 0;
  std::shared_ptr<const platform::MappedPath> Mapped(const std::string& path);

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

// Store::ResolvePath without a copy: valid until the next resolution (copy it, or hand it to
// a FileCheck, whose path() stays, before any other store operation).
const std::string& ResolvedPath(Store& store, std::string_view name);

// One call's look at its databank file: the stamp, taken once when the check is made (one
// look at the file, no other system call when the file exists as spelled), which every
// cache the call consults is validated against; and, once a racy entry or index has to be
// checked (Racy entries above), the content read then, at most once per call.
class FileCheck {
 public:
  // REQUIRES: path is not empty.
  FileCheck(Store::State& s, const std::string& path);

  // The path looked at (kept as long as the check).
  const std::string& path() const { return mapped_->drive(); }
  const platform::MappedPath& mapped() const { return *mapped_; }
  // The file's stamp: as first looked at, or as read when the content had to be read (a
  // change in between is taken in). nullopt when there is no regular file.
  const std::optional<platform::FileStamp>& stamp() const { return stamp_; }
  // Whether an entry cached with `cached` (and racy_hash, see Racy entries) describes the file
  // now: the stamp is the file's, and a racy entry's content hash is the content's.
  bool Holds(const std::optional<platform::FileStamp>& cached,
             const std::optional<std::uint64_t>& racy_hash);
  // The file's lines: the kept index while it describes the file (a racy one checked as an
  // entry is), else the file read now and indexed (kept while caching is on). nullptr when
  // the file cannot be read; read_failure() then says why.
  std::shared_ptr<LineIndex> Lines();
  // The racy hash of what Lines() gave (nullopt when settled, or not read).
  std::optional<std::uint64_t> LinesRacyHash() const;
  const std::optional<Failure>& read_failure() const { return read_failure_; }

 private:
  void ReadNow();

  Store::State& s_;
  std::shared_ptr<const platform::MappedPath> mapped_;
  std::optional<platform::FileStamp> stamp_;
  bool read_ = false;                          // the content was read in this call
  std::optional<std::uint64_t> content_hash_;  // its hash, once a racy entry needed it
  std::shared_ptr<LineIndex> lines_;
  std::optional<Failure> read_failure_;
};

// Whether a racy entry of path is cached: only then does a settled read of path need its
// content's hash (ReconcileEntries does nothing for a path without one).
bool HasRacyEntries(const Store::State& s, const std::string& path);

// After a read of the file at path, which found content with hash `hash` under `stamp`: the
// racy entries with that stamp made from other content are emptied (the content contradicts
// them), and, when the read was settled, those made from this content are settled (trusted by
// their stamp from now on).
void ReconcileEntries(Store::State& s, const std::string& path, const platform::FileStamp& stamp,
                      std::uint64_t hash, bool settled);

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
