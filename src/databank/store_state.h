// The databank store's module state and the operations its own files share.
//
// Not for the other modules: they use databank.h. The tests of the store read the caches and
// the method note through this header.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/files.h"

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

extern Cache<CacheSlot> ReadCache;
extern Cache<CacheSlot> WriteCache;
extern Cache<SerialSlot> SerialCache;
extern Cache<LineCountSlot> LineCountCache;

// The steps the last DatabankSet took, in order (logged after " Methods: ").
extern std::string MethodNote;

// Path resolution state.
extern std::string DatabankRunPath;
extern bool DatabankInitializing;
extern std::string LastDatabankName;
extern std::string LastDatabankPath;

// Whether a cached stamp still describes the file: both known and equal.
inline bool StampMatches(const std::optional<platform::FileStamp>& cached,
                         const std::optional<platform::FileStamp>& now) {
  return cached.has_value() && now.has_value() && *cached == *now;
}

// ---- Swap files

// A swap file older than this (from its first sighting in one call) is taken for abandoned.
inline constexpr std::chrono::seconds kSwapConflictTimeout{7};

// The swap file name of a databank text: DatabankTempDir + "\DSP." + folder + "." + file name
// as found + ".TMP" (see swap.cc for the folder rule).
std::string SwapPathOf(std::string_view databank);

// Waits until no other writer holds the databank's swap file and claims it by creating it
// exclusively (its content: this process's id and a line end). Returns the swap path, which
// the caller must give back with ReleaseSwap, or nullopt when the swap could not be claimed
// (a name that cannot be deleted, a temporary folder that cannot be written): the caller then
// gives its rewrite up.
struct SwapClaim {
  std::string path;
  std::optional<platform::FileStamp> stamp;  // of the file this call created
  bool waited = false;                       // another writer's swap file was met first
};
std::optional<SwapClaim> AllocateSwap(TextRef databank);
// Deletes the swap file of a claim, but only while it is still the file the claim created.
void ReleaseSwap(const SwapClaim& claim);

// Test hook: shortens the swap conflict time-out (zero restores kSwapConflictTimeout).
void SetSwapConflictTimeoutForTesting(std::chrono::milliseconds timeout);

// ---- Writes shared by the store's operations

// What a write under the databank's lock left behind, for the caches of the caller.
struct WriteResult {
  SetOutcome outcome = SetOutcome::kIgnored;
  // Stamp of the file right after the write (or of the file found unchanged), read while
  // the lock was still held; nullopt when none could be read. While caching is on, the line
  // index of the databank describes the file at this stamp (FindLineIndex).
  std::optional<platform::FileStamp> stamp;
};

// DatabankSet, with what the caches of the callers need.
WriteResult SetWithResult(TextRef databank, TextRef key, TextRef value);

// A serial entry whose number is chosen under the writer lock: the first number from `first`
// whose entry base + number is free in the file as the lock finds it.
struct SerialChoice {
  std::string base;
  std::int32_t first = 1;
};
// DatabankSet of key (for a serial entry: base + first, replaced by the entry chosen, whose
// number lands in *serial_written).
WriteResult WriteEntry(TextRef databank, TextRef key, TextRef value, const SerialChoice* serial,
                       std::int32_t* serial_written);

// RemoveEntry, with what the caches of the callers need.
WriteResult RemoveEntryWithResult(TextRef databank, TextRef key);

// The value a reader finds for key in a file's bytes: the trimmed value of the first line
// whose key matches; nullopt when no line holds the key.
std::optional<std::string> FindValue(std::string_view bytes, std::string_view key);

// LineCount of a databank (its trimmed name) whose path and stamp the caller has just taken.
std::int32_t LineCountAt(const std::string& databank, const std::string& path,
                         const std::optional<platform::FileStamp>& stamp);

// Line ends the store writes.
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace qel::databank
