// Files on a POSIX host.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "platform/fault_injection.h"
#include "platform/posix/posix_files.h"

namespace qel::platform {
namespace posix {
namespace {

// Fault injection: 0 off; 1 this and every later step fails; n > 1 the n-th step from now.
// Touched only by FailNthWriteForTesting and InjectedFault.
int fault_countdown = 0;
int fault_errno = 0;

FailureKind KindOf(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return FailureKind::kNotFound;
    case EISDIR:
      return FailureKind::kIsFolder;
    case ELOOP:
    case ENXIO:
    case ENODEV:
      return FailureKind::kNotRegular;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return FailureKind::kAccess;
    case EEXIST:
    case EWOULDBLOCK:
      return FailureKind::kBusy;
    case EFBIG:
    case EOVERFLOW:
      return FailureKind::kTooLarge;
    default:
      return FailureKind::kIo;
  }
}

}  // namespace

Failure FailureOf(std::string_view step, const std::string& drive_path, int error_number) {
  Failure failure{KindOf(error_number), std::string(step), drive_path, error_number, ""};
  if (error_number == ENXIO) {
    // What OpenRegular reports for a device or a pipe: said in the program's own words.
    failure.os_error = 0;
    failure.detail = "not a regular file";
  }
  return failure;
}

Failure Unmapped(std::string_view step, const MappedPath& path) { return path.NoHostPath(step); }

bool InjectedFault() {
  if (fault_countdown == 0) return false;
  if (fault_countdown > 1) {
    --fault_countdown;
    return false;
  }
  errno = fault_errno;
  return true;
}

std::int64_t MtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.mtime_ns = MtimeNs(st);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

int OpenRegular(const std::string& host, int flags, struct stat* st_out, mode_t mode) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st_out != nullptr) *st_out = st;
  return fd;
}

bool WriteAll(int fd, std::string_view bytes, std::int64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (InjectedFault()) return false;
    const ssize_t n = offset < 0 ? write(fd, bytes.data() + done, bytes.size() - done)
                                 : pwrite(fd, bytes.data() + done, bytes.size() - done,
                                          static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAllFrom(int fd, std::string& content) {
  content.clear();
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

void PushModificationTime(int fd, std::int64_t before_ns) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || MtimeNs(st) > before_ns) return;
  const std::int64_t next = before_ns + 1;
  // The kernel's (seconds, nanoseconds) pair, as stat reports it: access time kept.
  decltype(st.st_mtim) times[2] = {st.st_atim, st.st_mtim};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(next / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(next % 1'000'000'000);
  futimens(fd, times);
}

}  // namespace posix

namespace {

using posix::FailureOf;

bool StatHost(const MappedPath& path, struct stat& st, bool follow = true) {
  if (!path.mapped()) return false;
  return (follow ? stat(path.host().c_str(), &st) : lstat(path.host().c_str(), &st)) == 0;
}

bool RenameNoReplaceHost(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
#else
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u) == 0) return true;
#endif
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    const int saved = errno;
    unlink(to.c_str());
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace

const int kDiskFullError = ENOSPC;
const int kIoError = EIO;

void FailNthWriteForTesting(int n, int error_number) {
  posix::fault_countdown = n > 0 ? n : 0;
  posix::fault_errno = error_number;
}

std::string FileStamp::ToString() const {
  char text[96];
  std::snprintf(text, sizeof text, "%lld.%09lld %lld %llu:%llu",
                static_cast<long long>(mtime_ns / 1'000'000'000),
                static_cast<long long>(mtime_ns % 1'000'000'000), static_cast<long long>(size),
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
  return text;
}

bool FileExists(const MappedPath& path) {
  struct stat st {};
  return StatHost(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const MappedPath& path) {
  struct stat st {};
  return StatHost(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(const MappedPath& path) {
  struct stat st {};
  return StatHost(path, st, /*follow=*/false);
}

std::optional<std::int64_t> FileLength(const MappedPath& path) {
  struct stat st {};
  if (!StatHost(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<FileStamp> StampOf(const MappedPath& path) {
  struct stat st {};
  if (!StatHost(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return posix::StampOfStat(st);
}

Result<FileStamp> InspectFile(const MappedPath& path) {
  constexpr std::string_view kStep = "cannot read";
  if (!path.mapped()) return posix::Unmapped(kStep, path);
  struct stat st {};
  if (stat(path.host().c_str(), &st) != 0) {
    // A name that exists but cannot be followed: a dangling or looping link.
    struct stat link {};
    if (errno == ENOENT && lstat(path.host().c_str(), &link) == 0) {
      Failure failure = FailureOf(kStep, path.drive(), ENXIO);
      failure.detail = "a broken link";
      return failure;
    }
    return FailureOf(kStep, path.drive(), errno);
  }
  if (S_ISDIR(st.st_mode)) return FailureOf(kStep, path.drive(), EISDIR);
  if (!S_ISREG(st.st_mode)) return FailureOf(kStep, path.drive(), ENXIO);
  return posix::StampOfStat(st);
}

std::optional<std::string> ModificationTimeText(const MappedPath& path) {
  struct stat st {};
  if (!StatHost(path, st)) return std::nullopt;
  tm parts{};
  if (localtime_r(&st.st_mtim.tv_sec, &parts) == nullptr) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday,
                parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                parts.tm_sec > 59 ? 59 : parts.tm_sec);
  return std::string(text);
}

std::string NameAsFound(const MappedPath& path) {
  struct stat st {};
  if (!StatHost(path, st, /*follow=*/false)) return "";
  const std::string& host = path.host();
  const std::size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

Result<std::string> ReadFile(const MappedPath& path) {
  constexpr std::string_view kStep = "cannot read";
  if (!path.mapped()) return posix::Unmapped(kStep, path);
  const int fd = posix::OpenRegular(path.host(), O_RDONLY);
  if (fd < 0) return FailureOf(kStep, path.drive(), errno);
  std::string content;
  const bool read = posix::ReadAllFrom(fd, content);
  const int error_number = errno;
  close(fd);
  if (!read) return FailureOf(kStep, path.drive(), error_number);
  return content;
}

Status AppendToFile(const MappedPath& path, std::string_view bytes) {
  if (!path.mapped()) return posix::Unmapped("cannot open for writing", path);
  const int fd = posix::OpenRegular(path.host(), O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return FailureOf("cannot open for writing", path.drive(), errno);
  const bool written = posix::WriteAll(fd, bytes, -1);
  const int error_number = errno;
  close(fd);
  if (!written) return FailureOf("cannot write", path.drive(), error_number);
  return {};
}

Status CreateExclusive(const MappedPath& path, std::string_view bytes) {
  if (!path.mapped()) return posix::Unmapped("cannot create", path);
  const std::string& host = path.host();
  int fd;
  do {
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailureOf("cannot create", path.drive(), errno);
  if (!posix::WriteAll(fd, bytes, -1)) {
    // Take the half-written file away again, so that the name stays free.
    const Failure failure = FailureOf("cannot write", path.drive(), errno);
    close(fd);
    unlink(host.c_str());
    return failure;
  }
  close(fd);
  return {};
}

Status RenameNoReplace(const MappedPath& from, const MappedPath& to) {
  if (!from.mapped()) return posix::Unmapped("cannot rename", from);
  if (!to.mapped()) return posix::Unmapped("cannot rename", to);
  if (RenameNoReplaceHost(from.host(), to.host())) return {};
  return FailureOf("cannot rename", from.drive(), errno);
}

Status DeleteFile(const MappedPath& path) {
  if (!path.mapped()) return posix::Unmapped("cannot remove", path);
  if (unlink(path.host().c_str()) == 0) return {};
  return FailureOf("cannot remove", path.drive(), errno);
}

Status MakeDirectories(const MappedPath& path) {
  constexpr std::string_view kStep = "cannot make folder";
  if (!path.mapped()) return posix::Unmapped(kStep, path);
  const std::string& host = path.host();
  std::string prefix;
  std::size_t i = 0;
  while (i < host.size()) {
    std::size_t end = host.find('/', i + 1);
    if (end == std::string::npos) end = host.size();
    prefix = host.substr(0, end);
    i = end;
    if (prefix.empty() || prefix == "/") continue;
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return FailureOf(kStep, path.drive(), errno);
    }
  }
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return FailureOf(kStep, path.drive(), errno);
  if (!S_ISDIR(st.st_mode)) return FailureOf(kStep, path.drive(), ENOTDIR);
  return {};
}

Result<std::vector<std::string>> ListFiles(const MappedPath& dir) {
  constexpr std::string_view kStep = "cannot list";
  if (!dir.mapped()) return posix::Unmapped(kStep, dir);
  DIR* stream = opendir(dir.host().c_str());
  if (stream == nullptr) return FailureOf(kStep, dir.drive(), errno);
  const int dir_fd = dirfd(stream);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        const Failure failure = FailureOf(kStep, dir.drive(), errno);
        closedir(stream);
        return failure;
      }
      break;
    }
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(stream);
  // Sorted by the lower-case form, then by the name; each form made once, not at every
  // comparison.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    std::string lower = ToLower(name);
    keyed.emplace_back(std::move(lower), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
  return names;
}

}  // namespace qel::platform
