// Host files on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/host_files.h"
#include "support/wait.h"

namespace qel::testing {
namespace {

// Whether process pid has the file at host open.
bool HasOpen(int pid, const std::string& host) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  // An ended process, or one we may not inspect, counts as not holding the file.
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    // readlink writes no terminator, so the text is taken by its length n; the "." and ".."
    // entries are not links and give n < 0.
    char target[4096];
    const std::string link = folder + "/" + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == host) found = true;
  }
  closedir(fds);
  return found;
}

}  // namespace

std::filesystem::file_time_type ModificationTimeOf(const std::string& host_path) {
  return std::filesystem::last_write_time(host_path);
}

void SetModificationTimeOf(const std::string& host_path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(host_path, time);
}

bool KeepReadOnlyForEveryone(const std::string& host_path, bool on) {
  // Without root, permissions already hold the process off, so nothing is done.
  if (geteuid() != 0) return true;
  // Permissions do not hold off the superuser; the immutable attribute does.
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only the immutable bit changes; the file's other flags are written back as read.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

bool WaitUntilOpenIn(int pid, const std::string& host_path) {
  std::error_code ec;
  // The /proc links show resolved absolute paths, so the path is made canonical to compare by
  // text.
  const std::string canonical = std::filesystem::canonical(host_path, ec).string();
  return WaitFor([&] { return HasOpen(pid, canonical); });
}

void MarkHidden(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  // Linux has no hidden attribute: this only checks that the name's last part begins with '.', and
  // for a path without '/' that is its first character.
  EXPECT_EQ(host_path[slash == std::string::npos ? 0 : slash + 1], '.') << host_path;
}

void ReplaceHostFile(const std::string& from, const std::string& to) {
  EXPECT_EQ(std::rename(from.c_str(), to.c_str()), 0)
      << from << " -> " << to << ": " << std::strerror(errno);
}

}  // namespace qel::testing
