// What the bad-input tests share: the real tool run as a child process with a deadline, and
// the file-system tricks the cases need (immutable files, a private small tmpfs), each of
// which skips the test when the machine does not allow it. The program runs through
// support/program_fixture.h, databank files are read through support/databank_file.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/databank_file.h"
#include "support/scratch.h"

namespace qel::hardening {

// ---- The tool

using RunResult = qel::testing::ChildProcess::Result;

struct RunOptions {
  std::chrono::seconds deadline{60};
  bool as_nobody = false;  // run as user and group 65534 (only when we are root)
  std::optional<qel::testing::ChildProcess::User> user;  // run as this user (only as root)
  std::string cwd;  // the child's working folder (a host path); "" keeps ours
};

// Runs qel-databank with args in this process's environment; killed after the deadline.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// ---- Databank files, read plainly (support/databank_file.h)

using qel::testing::LinesOf;
using qel::testing::ReaderView;
using qel::testing::ValueIn;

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
