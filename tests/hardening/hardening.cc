/*
 * Implements the hardening.h helpers on Linux: RunTool runs qel-databank as a child with a
 * deadline, and drops to another user only when the test itself is root. Immutables sets the inode
 * immutable flag by ioctl and records each path so RestoreAll can clear it. MountSmallTmpfs moves
 * the process into a private mount namespace once, then mounts there.
 */
#include "hardening.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#ifndef QEL_DATABANK_BIN
#error "QEL_DATABANK_BIN must name the built qel-databank"
#endif

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kNobody = 65534;

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
  qel::testing::ChildProcess::Launch launch{
      .program = QEL_DATABANK_BIN, .args = args, .cwd = options.cwd};
  // Applied after as_nobody, so an explicit user wins when both are given.
  if (options.as_nobody && IsRoot()) launch.user = {kNobody, kNobody};
  if (options.user && IsRoot()) launch.user = options.user;
  return qel::testing::ChildProcess::Run(launch, options.deadline);
}

namespace {

bool ChangeImmutable(const std::string& host_path, bool on) {
  // O_NOFOLLOW makes a symlink fail rather than flag its target.
  const int fd = open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Read-modify-write keeps the inode's other flags.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

bool Immutables::Set(const std::string& host_path) {
  if (!ChangeImmutable(host_path, true)) return false;
  // Only paths whose flag was really set are recorded.
  paths_.push_back(host_path);
  return true;
}

void Immutables::RestoreAll() {
  // Failures are ignored; the list is emptied regardless, so a second call does nothing.
  for (const std::string& path : paths_) ChangeImmutable(path, false);
  paths_.clear();
}

bool IsRoot() { return geteuid() == 0; }

std::string MountSmallTmpfs(const std::string& host_dir, std::size_t size_bytes) {
  // Set only after both steps succeed, so a failed unshare is retried on the next call.
  static bool private_namespace = false;
  if (!private_namespace) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // Private propagation keeps later mounts out of the parent namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("making mounts private: ") + std::strerror(errno);
    }
    private_namespace = true;
  }
  // For example, 65536 gives "size=65536,mode=0755".
  const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
  if (mount("tmpfs", host_dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  return "";
}

void Unmount(const std::string& host_dir) { umount2(host_dir.c_str(), MNT_DETACH); }

void OpenToEveryone(const std::string& host_root) {
  std::error_code ec;
  fs::permissions(host_root, fs::perms::all, fs::perm_options::replace, ec);
  for (auto it = fs::recursive_directory_iterator(host_root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const bool dir = it->is_directory(ec);
    // Folders get 0777, files 0666, with no execute bit.
    fs::permissions(it->path(),
                    dir ? fs::perms::all
                        : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read |
                              fs::perms::others_write,
                    fs::perm_options::replace, ec);
  }
}

std::vector<std::string> FolderNames(const std::string& host_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An unopenable folder sets ec and yields an empty list.
  for (const auto& entry : fs::directory_iterator(host_dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel::hardening
