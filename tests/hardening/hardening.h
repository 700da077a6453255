// What the bad-input tests share: the real tool and program run as child processes with
// deadlines, a plain reading of databank files, and the file-system tricks the cases need
// (immutable files, a private small tmpfs), each of which skips the test when the machine
// does not allow it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace qel::hardening {

// ---- Child processes

struct RunResult {
  int code = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};
std::ostream& operator<<(std::ostream& os, const RunResult& r);

struct RunOptions {
  std::chrono::seconds deadline{60};
  bool as_nobody = false;  // run as user and group 65534 (only when we are root)
  std::string cwd;         // the child's working folder (a host path); "" keeps ours
};

// Runs qel-databank with args in this process's environment; killed after the deadline.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// The real program, started from the folder it was copied into, without a display, its
// stdout and stderr collected in a file. Every wait has a deadline.
class ProgramRun {
 public:
  // cwd: the program's working folder (a host path); "" keeps ours.
  ProgramRun(const std::string& program_host_path, const std::string& output_path,
             const std::string& runtime_dir, const std::string& cwd = "");
  ~ProgramRun();  // kills the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Waits until condition holds; false when the deadline passes or the program ends first.
  bool WaitFor(const std::function<bool()>& condition,
               std::chrono::seconds deadline = std::chrono::seconds(90));
  // Whether the program is still running.
  bool Running();
  // Sends sig, waits for the end (killing it after the deadline); the exit status as RunResult
  // code (128 + signal when a signal ended it).
  int Stop(int sig, std::chrono::seconds deadline = std::chrono::seconds(30));
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  std::string output_path_;
};

// ---- Databank files, read plainly

// The lines of databank bytes (CR LF, lone CR, lone LF end a line).
std::vector<std::string> LinesOf(const std::string& bytes);
// What readers see: upper-cased key -> value of the first line of each key, empty values left
// out.
std::map<std::string, std::string> ReaderView(const std::string& bytes);
// The value readers see for key, or nullopt.
std::optional<std::string> ValueIn(const std::string& bytes, const std::string& key);

// ---- File-system tricks

// Makes a file or folder immutable (chattr +i): not even root may change it. Undone by
// RestoreAll, which the fixture runs at its end. False when the file system or our
// privileges do not allow it.
class Immutables {
 public:
  ~Immutables() { RestoreAll(); }
  bool Set(const std::string& host_path);
  void RestoreAll();

 private:
  std::vector<std::string> paths_;
};

// Whether this process is root (and so ignores permission bits).
bool IsRoot();

// Mounts a tmpfs of size_bytes at host_dir (which must exist) in a mount namespace of this
// process's own, so that nothing outside sees it and it goes when the process ends. Returns
// an empty text on success, else why it could not.
std::string MountSmallTmpfs(const std::string& host_dir, std::size_t size_bytes);
void Unmount(const std::string& host_dir);

// Makes the scratch tree usable by another user: folders rwx for all, files rw for all.
void OpenToEveryone(const std::string& host_root);

// The names of a host folder, sorted (hidden ones included).
std::vector<std::string> FolderNames(const std::string& host_dir);

}  // namespace qel::hardening
