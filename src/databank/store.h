// The databank store as an object: its options, its start-up, and the operations on it.
//
// One Store per process holds everything the store keeps between calls: the temporary
// folder and the program folder, the one-entry path cache, the read, write, serial and
// line-count caches, the line indexes, and the method note of the last write. The program's
// main makes it, starts it, and installs it as the process's store (Store::Scope), so that
// the free operations of databank.h reach it; a test makes one of its own the same way.
//
// Calling sequence:
//   databank::Store store({.program_folder = "C:\\Apps\\PM"});
//   databank::Store::Scope installed(store);   // DatabankQuery & co. now use it
//   store.Start();                              // finds (and records) the temporary folder
//   DatabankSet("STATUS", "Project running", "Yes");
//
// Start-up order: Start() reads the root databank's "Temporary path" (and records the folder
// it found when the root had none) before any other operation. An operation on a store that
// was not started starts it first. What the start-up found that a person should hear of (a
// recorded folder that is gone, a relative one replaced, the root databank made by this
// start) is kept in its report (start_report()), which the program's main says.
//
// Error handling: nothing throws. Reads answer "" (or false, or 0) when they cannot read;
// writes return a WriteResult whose failure says what stopped them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/installed.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace qel::databank {

// A swap file still present this long after it was first seen is taken for abandoned.
inline constexpr std::chrono::seconds kSwapConflictTimeout{7};
// A swap file that keeps changing (another writer rewriting again and again) is waited for at
// most this many time-outs in all; then the write is given up.
inline constexpr int kSwapWaitTimeouts = 3;
// The largest databank file the store reads: a larger one is refused (kTooLarge), so that no
// file can make the program hold more than this (and its index) in memory.
inline constexpr std::int64_t kMaxDatabankSize = std::int64_t{1} << 30;  // 1 GiB

struct StoreOptions {
  // The drive path of the folder that relative databank names resolve against, where the
  // I/O log is written, and the last source of the temporary folder ("" for the folder of
  // the running program).
  std::string program_folder{};
  bool io_logging = false;    // write "Database_IO.log"
  bool write_caching = true;  // consult and fill the write cache
  bool caching = true;        // every cache and the line index
  std::chrono::milliseconds swap_timeout = kSwapConflictTimeout;
};

// What a write did.
enum class SetOutcome {
  kIgnored,    // empty databank name or key, or a name that resolves to nothing
  kCached,     // the write cache says this very value is recorded and the file is unchanged
  kUnchanged,  // the file already holds the value (letter case aside), or nothing to remove
  kAppended,   // a new line at the end
  kInscribed,  // overwritten in place
  kRewritten,  // the whole file rewritten (value wider than its line, or a removal)
  kFailed,     // the write could not be made: `failure` says why
};

struct WriteResult {
  SetOutcome outcome = SetOutcome::kIgnored;
  // The key as written (trimmed); for a serial entry the key chosen (base + number).
  std::string key;
  // For a serial entry: the number chosen.
  std::int32_t serial = 0;
  // Stamp of the file right after the write (or of the file found unchanged), read while the
  // lock was still held; nullopt when none could be read.
  std::optional<platform::FileStamp> stamp;
  // Set exactly when outcome is kFailed.
  std::optional<Failure> failure;

  bool failed() const { return outcome == SetOutcome::kFailed; }
  friend bool operator==(const WriteResult& result, SetOutcome outcome) {
    return result.outcome == outcome;
  }
  // Ok, or the failure.
  Status status() const { return failure ? Status(*failure) : Status(); }
};

// An entry as readers see it.
struct Entry {
  std::string key;
  std::string value;
};

// A databank file's whole content as read at one moment, with the stamp of that file.
struct WholeContent {
  std::string bytes;
  platform::FileStamp stamp;
};

// What a replacement of the whole content did.
enum class ReplaceOutcome {
  kReplaced,   // the file holds the new content
  kUnchanged,  // the new content is the content: nothing written
  kConflict,   // the file is no longer the one that was read: nothing written
  kFailed,     // the write could not be made: `failure` says why
};

struct ReplaceResult {
  ReplaceOutcome outcome = ReplaceOutcome::kFailed;
  std::optional<Failure> failure;  // set exactly when outcome is kFailed
};

// What the store's start-up found out about the family's temporary folder.
struct StartReport {
  // Where the folder came from (`source`), apart from the root databank ("C:\FileLoc") and
  // the variables ("QEL", "TEMP", "TMP"): the user's own temporary folder, or the program
  // folder, only when the user's own could not be made.
  static constexpr const char* kUserSource = "user";
  static constexpr const char* kProgramFolderSource = "program folder";

  // The folder in force, and where it came from.
  std::string folder;
  std::string source;
  // Whether the folder was recorded in the root databank by this start-up.
  bool recorded = false;
  // The root databank did not exist before this start-up recorded the folder in it: the
  // family's first start on this drive C:.
  bool created_root = false;
  // A relative "Temporary path" found in the root databank, which every program would have
  // taken from a folder of its own; it was replaced by `folder`. "" when there was none.
  std::string replaced_relative;
  // Ok, or why the folder cannot serve: it does not exist (kNotFound, with the folder as its
  // path and no step), or the user's own temporary folder could not be made.
  Status usable;
};

class Store {
 public:
  explicit Store(StoreOptions options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The start-up: the temporary folder is the root databank's "Temporary path", else the
  // environment variables QEL, TEMP, TMP, else the user's own temporary folder (made when
  // missing); recorded in the root databank when it had none. A relative value recorded
  // there is replaced by the user's own temporary folder. Runs once; later calls do nothing.
  void Start();
  bool started() const;
  // What the start-up found (starts the store when needed).
  const StartReport& start_report();
  const StoreOptions& options() const;
  // The temporary folder (starts the store when needed).
  const std::string& TempDir();
  // The program folder in force (the option, or the running program's folder).
  const std::string& ProgramFolder() const;

  // The temporary-folder search of the family, for a module that keeps a folder of its own
  // (the usage log): the root databank's "Temporary path" when it names a drive, else QEL,
  // TEMP, TMP (a relative value made absolute), else the user's own temporary folder, else
  // (when that cannot be made) `last_resort`, which is not recorded; recorded in the root
  // databank when it had none or held a relative value.
  std::string FindTemporaryFolder(const std::string& last_resort);

  // The operations of databank.h; names and values already trimmed by the callers there.
  std::string ResolvePath(std::string_view name);
  std::string Query(std::string_view databank, std::string_view key);
  WriteResult Set(std::string_view databank, std::string_view key, std::string_view value);
  std::int32_t NextFreeSerial(std::string_view databank, std::string_view base);
  // With unless_recorded (not empty), nothing is written while a "file" line of the databank
  // already ends with it, as checked under the writer lock (the record check of the locator,
  // made again where no other writer can come between): a file is recorded once, whatever
  // number of programs record it at the same time. The result is then kUnchanged.
  WriteResult AppendSerial(std::string_view databank, std::string_view base, std::string_view value,
                           std::string_view unless_recorded = {});
  WriteResult RemoveEntry(std::string_view databank, std::string_view key);
  std::int32_t LineCount(std::string_view databank);
  bool FileEntryEndsWith(std::string_view databank, std::string_view suffix);
  Result<std::vector<Entry>> Entries(std::string_view databank);
  WriteResult Compact(std::string_view databank);
  // The databank's whole file and its stamp, read together: a file that changes during the
  // read is read again. Fails as Inspect does when the databank is no readable file.
  Result<WholeContent> ReadWhole(std::string_view databank);
  // Replaces the whole file by content, but only while it is still the one that was read:
  // the same stamp and the same bytes, checked under the writers' lock. The replacement
  // claims the family's swap file and is crash-safe (LockedFile::ReplaceContent), so readers
  // see the old or the new content. A file that is gone counts as changed.
  ReplaceResult ReplaceWholeIfUnchanged(std::string_view databank, const WholeContent& taken,
                                        std::string_view content);
  Status Ensure(std::string_view databank);
  void ForgetCached(std::string_view name);
  // What stands at a databank's name, as a failure when it is not a regular file this user
  // may read (kAccess when reading is refused, also for a link planted by another user) or
  // when it is larger than kMaxDatabankSize (kTooLarge).
  Status Inspect(std::string_view databank);
  // Why the last Query could not read its file: a refused read, a file too large ... (nullopt
  // when it read the file, or answered without it). Query itself answers "" then, as the
  // family does; a caller that must tell a refused read from a missing key asks here.
  const std::optional<Failure>& read_failure() const;
  void LogIO(std::string_view text);

  // The steps the last write took, in order (logged after " Methods: ").
  const std::string& method_note() const;

  // Installs this object as the process's for the free operations while the scope lives.
  class Scope;

  // The internal state (store_state.h), for the store's own files and its tests.
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

class Store::Scope : public Installation<Store> {
 public:
  explicit Scope(Store& object);
};

// The store installed by Store::Scope. REQUIRES: one is installed.
Store& ProcessStore();

}  // namespace qel::databank
