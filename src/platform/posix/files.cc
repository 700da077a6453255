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
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "common/text.h"
#include "platform/close_requests.h"
#include "platform/fault_injection.h"
#include "platform/locked_file.h"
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

namespace {

// The most links one open follows before it takes them for a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// How long a read tries to get bytes that no change overlapped.
constexpr std::chrono::milliseconds kReadTries{1000};

// The folder part of a host path ("/" for "/x", "." for a bare name).
std::string FolderOfHost(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

// Whether the symbolic link at host (its lstat in link) may be followed: it belongs to this
// user or to root, or no user but these two can write its folder (neither the folder's group
// nor all may write it, and it belongs to this user or root).
bool LinkMayBeFollowed(const std::string& host, const struct stat& link) {
  const uid_t me = geteuid();
  if (link.st_uid == me || link.st_uid == 0) return true;
  struct stat folder {};
  if (stat(FolderOfHost(host).c_str(), &folder) != 0) return false;
  const bool others_write =
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != me && folder.st_uid != 0);
  return !others_write;
}

int OpenNoFollow(const std::string& host, int flags) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

Result<OpenedFile> OpenRegularFile(const MappedPath& path, int flags, std::string_view step) {
  if (!path.mapped()) return Unmapped(step, path);
  OpenedFile opened;
  std::string host = path.host();
  int fd = -1;
  for (int links = 0;; ++links) {
    fd = OpenNoFollow(host, flags);
    if (fd >= 0 || (errno != ELOOP && errno != EACCES)) break;
    // ELOOP: the name is a symbolic link (or a looping folder on the way). EACCES may be the
    // kernel refusing another user's link in a sticky folder, when creating: said as below.
    const int error_number = errno;
    struct stat link {};
    if (links >= kMaxLinks || lstat(host.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      errno = error_number;
      break;
    }
    if (error_number == EACCES && LinkMayBeFollowed(host, link)) {
      errno = error_number;
      break;
    }
    if (!LinkMayBeFollowed(host, link)) {
      Failure refused{FailureKind::kAccess, std::string(step), DrivePathOf(host), 0, ""};
      refused.detail = "a symbolic link owned by another user (uid " + std::to_string(link.st_uid) +
                       "), in a folder that others can write: not followed";
      return refused;
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(host.c_str(), target, sizeof target);
    if (n < 0) return FailureOf(step, path.drive(), errno);
    if (static_cast<std::size_t>(n) >= sizeof target)
      return FailureOf(step, path.drive(), ENAMETOOLONG);
    // The link must still be the one judged: a link put in its place meanwhile is judged anew.
    struct stat again {};
    if (lstat(host.c_str(), &again) != 0 || again.st_ino != link.st_ino ||
        again.st_uid != link.st_uid || again.st_ctim.tv_nsec != link.st_ctim.tv_nsec ||
        again.st_ctim.tv_sec != link.st_ctim.tv_sec) {
      continue;
    }
    const std::string to(target, static_cast<std::size_t>(n));
    host = to.starts_with('/') ? to : FolderOfHost(host) + "/" + to;
  }
  if (fd < 0) return FailureOf(step, path.drive(), errno);
  if (fstat(fd, &opened.st) != 0) {
    const Failure failure = FailureOf(step, path.drive(), errno);
    close(fd);
    return failure;
  }
  if (!S_ISREG(opened.st.st_mode)) {
    close(fd);
    // What a device or a pipe gives: said in the program's own words (FailureOf).
    return FailureOf(step, path.drive(), S_ISDIR(opened.st.st_mode) ? EISDIR : ENXIO);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.fd = fd;
  opened.host = std::move(host);
  return opened;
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

bool ChangeMarked(int fd) {
  // A shared lock's question: would it conflict? Only a writer's mark (a write lock) does; a
  // shared lock someone holds on the byte is no change.
  struct flock mark {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = static_cast<off_t>(LockedFile::kChangeOffset);
  mark.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &mark) != 0) return false;
  return mark.l_type != F_UNLCK;
}

Result<std::string> ReadWhole(int fd, std::int64_t max_size, const std::string& drive_path) {
  constexpr std::string_view kStep = "cannot read";
  // Measured and slept on the real clocks, like the lock's wait.
  const auto start = std::chrono::steady_clock::now();
  const auto tries = WaitLimit(kReadTries);
  std::string content;
  for (;;) {
    struct stat before {};
    if (fstat(fd, &before) != 0) return FailureOf(kStep, drive_path, errno);
    const std::int64_t size = before.st_size;
    if (size > max_size) {
      return Failure{FailureKind::kTooLarge, std::string(kStep), drive_path, 0,
                     "it holds " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(max_size) + " a databank may hold"};
    }
    if (!ChangeMarked(fd)) {
      try {
        content.resize(static_cast<std::size_t>(size));
      } catch (const std::bad_alloc&) {
        return Failure{FailureKind::kTooLarge, std::string(kStep), drive_path, 0,
                       "not enough memory to read its " + std::to_string(size) + " bytes"};
      }
      std::size_t got = 0;
      while (got < content.size()) {
        const ssize_t n =
            pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailureOf(kStep, drive_path, errno);
        if (n == 0) break;  // shorter than reported: the stamp below says it changed
        got += static_cast<std::size_t>(n);
      }
      content.resize(got);
      struct stat after {};
      if (fstat(fd, &after) != 0) return FailureOf(kStep, drive_path, errno);
      // No change of ours overlapped the read (it would have been marked at one of the two
      // looks, or have changed the stamp between them), and no other change showed.
      if (!ChangeMarked(fd) && SameFile(before, after)) return content;
    }
    if (WaitCancelled()) return CancelledWait(std::string(kStep), drive_path);
    if (std::chrono::steady_clock::now() - start >= tries) {
      return Failure{FailureKind::kBusy, std::string(kStep), drive_path, 0,
                     "the file kept changing while it was read"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  Result<posix::OpenedFile> opened = posix::OpenRegularFile(path, O_RDONLY, kStep);
  if (!opened) {
    // A name that exists but leads nowhere: a dangling link.
    struct stat link {};
    if (opened.kind() == FailureKind::kNotFound && path.mapped() &&
        lstat(path.host().c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      Failure failure = FailureOf(kStep, path.drive(), ENXIO);
      failure.detail = "a broken link";
      return failure;
    }
    return opened.failure();
  }
  close(opened->fd);
  return posix::StampOfStat(opened->st);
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

Result<std::string> ReadFile(const MappedPath& path, std::int64_t max_size) {
  Result<posix::OpenedFile> opened = posix::OpenRegularFile(path, O_RDONLY, "cannot read");
  if (!opened) return opened.failure();
  Result<std::string> content = posix::ReadWhole(opened->fd, max_size, path.drive());
  close(opened->fd);
  return content;
}

Status AppendToFile(const MappedPath& path, std::string_view bytes) {
  Result<posix::OpenedFile> opened =
      posix::OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, "cannot open for writing");
  if (!opened) return opened.failure();
  const bool written = posix::WriteAll(opened->fd, bytes, -1);
  const int error_number = errno;
  close(opened->fd);
  if (!written) return FailureOf("cannot write", path.drive(), error_number);
  return {};
}

Status CreateExclusive(const MappedPath& path, std::string_view bytes) {
  if (!path.mapped()) return posix::Unmapped("cannot create", path);
  const std::string& host = path.host();
  int fd;
  do {
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
              posix::kCreateMode);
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
    if (mkdir(prefix.c_str(), posix::kFolderMode) != 0 && errno != EEXIST) {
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
