// Files on a POSIX host.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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
#include <unordered_map>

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

// The racy margin of each file system met so far, by device (the file system's type is asked
// once per device). Touched only by RacyMarginOf.
std::unordered_map<std::uint64_t, std::int64_t> margins_by_device;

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
  Count(Call::kClose);
  close(fd);
  errno = saved;
}

namespace {

// The most links one open follows before it takes them for a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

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
  if (Stat(FolderOfHost(host).c_str(), &folder) != 0) return false;
  const bool others_write =
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != me && folder.st_uid != 0);
  return !others_write;
}

int OpenNoFollow(const std::string& host, int flags) {
  int fd;
  do {
    Count(Call::kOpen);
    fd = open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// OpenRegularFile at one host path of path.
Result<OpenedFile> OpenRegularAt(const MappedPath& path, std::string host, int flags,
                                 std::string_view step) {
  OpenedFile opened;
  int fd = -1;
  for (int links = 0;; ++links) {
    fd = OpenNoFollow(host, flags);
    if (fd >= 0 || (errno != ELOOP && errno != EACCES)) break;
    // ELOOP: the name is a symbolic link (or a looping folder on the way). EACCES may be the
    // kernel refusing another user's link in a sticky folder, when creating: said as below.
    const int error_number = errno;
    struct stat link {};
    if (links >= kMaxLinks || Lstat(host.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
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
    if (Lstat(host.c_str(), &again) != 0 || again.st_ino != link.st_ino ||
        again.st_uid != link.st_uid || again.st_ctim.tv_nsec != link.st_ctim.tv_nsec ||
        again.st_ctim.tv_sec != link.st_ctim.tv_sec) {
      continue;
    }
    const std::string to(target, static_cast<std::size_t>(n));
    host = to.starts_with('/') ? to : FolderOfHost(host) + "/" + to;
  }
  if (fd < 0) return FailureOf(step, path.drive(), errno);
  if (Fstat(fd, &opened.st) != 0) {
    const Failure failure = FailureOf(step, path.drive(), errno);
    CloseKeepingErrno(fd);
    return failure;
  }
  if (!S_ISREG(opened.st.st_mode)) {
    CloseKeepingErrno(fd);
    // What a device or a pipe gives: said in the program's own words (FailureOf).
    return FailureOf(step, path.drive(), S_ISDIR(opened.st.st_mode) ? EISDIR : ENXIO);
  }
  // O_NONBLOCK stays: it only kept a FIFO from blocking the open, and has no effect on the
  // regular file this has turned out to be (clearing it would cost two more system calls).
  opened.fd = fd;
  opened.host = std::move(host);
  return opened;
}

}  // namespace

Result<OpenedFile> OpenRegularFile(const MappedPath& path, int flags, std::string_view step) {
  if (!path.mapped()) return Unmapped(step, path);
  // The name as spelled, without creating: a file that exists in another letter case must be
  // opened, not doubled by a new file under the spelling given.
  Result<OpenedFile> opened = OpenRegularAt(path, path.spelled(), flags & ~O_CREAT, step);
  if (opened || opened.failure().os_error != ENOENT) return opened;
  if (const std::string* other = path.OtherCase()) {
    return OpenRegularAt(path, *other, flags, step);
  }
  if ((flags & O_CREAT) == 0) return opened;
  return OpenRegularAt(path, path.spelled(), flags, step);
}

bool WriteAll(int fd, std::string_view bytes, std::int64_t offset) {
  std::size_t done = 0;
  bool at_end = offset == kAtEnd;
  while (done < bytes.size()) {
    if (InjectedFault()) return false;
    Count(Call::kWrite);
    const char* data = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    ssize_t n;
    if (at_end) {
      iovec piece{const_cast<char*>(data), left};
      n = pwritev2(fd, &piece, 1, -1, RWF_APPEND);
      if (n < 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
        // A kernel or file system without appends by request: at the end as fstat finds it.
        struct stat st {};
        if (Fstat(fd, &st) != 0) return false;
        offset = static_cast<std::int64_t>(st.st_size) - static_cast<std::int64_t>(done);
        at_end = false;
        continue;
      }
    } else if (offset < 0) {
      n = write(fd, data, left);
    } else {
      n = pwrite(fd, data, left, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    }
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
  Count(Call::kLock);
  if (fcntl(fd, F_OFD_GETLK, &mark) != 0) return false;
  return mark.l_type != F_UNLCK;
}

namespace {

// The file systems known to keep modification times to the nanosecond from the kernel's clock
// (statfs's f_type): ext2/3/4, XFS, Btrfs, F2FS, tmpfs, ramfs, overlay, ZFS, bcachefs.
constexpr std::uint64_t kFineFileSystems[] = {0xEF53,     0x58465342, 0x9123683E,
                                              0xF2F52010, 0x01021994, 0x858458F6,
                                              0x794C7630, 0x2FC12FC1, 0xCA451A4E};

// The racy margin (files.h) of the file system that holds fd, whose device is `device`.
std::int64_t RacyMarginOf(int fd, std::uint64_t device) {
  const auto known = margins_by_device.find(device);
  if (known != margins_by_device.end()) return known->second;
  std::int64_t margin = kRacyMarginCoarseNs;
  struct statfs fs {};
  Count(Call::kStat);
  if (fstatfs(fd, &fs) == 0) {
    const auto type = static_cast<std::uint64_t>(fs.f_type) & 0xFFFFFFFFu;
    for (const std::uint64_t fine : kFineFileSystems) {
      if (type == fine) margin = kRacyMarginFineNs;
    }
  }
  margins_by_device.emplace(device, margin);
  return margin;
}

// The real-time clock (the one file times are taken from), in ns since the epoch.
std::int64_t RealTimeNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<FileContent> ReadWhole(int fd, std::int64_t max_size, const std::string& drive_path) {
  constexpr std::string_view kStep = "cannot read";
  // Measured and slept on the real clocks, like the lock's wait.
  const auto start = std::chrono::steady_clock::now();
  const auto tries = WaitLimit(kReadTries);
  FileContent content;
  for (;;) {
    // The moment of reading: before the first look at the file, so that any change the read
    // may have missed comes after it.
    const std::int64_t read_at = RealTimeNs();
    struct stat before {};
    if (Fstat(fd, &before) != 0) return FailureOf(kStep, drive_path, errno);
    const std::int64_t size = before.st_size;
    if (size > max_size) {
      return Failure{FailureKind::kTooLarge, std::string(kStep), drive_path, 0,
                     "it holds " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(max_size) + " a databank may hold"};
    }
    if (!ChangeMarked(fd)) {
      std::string& bytes = content.bytes;
      try {
        bytes.resize(static_cast<std::size_t>(size));
      } catch (const std::bad_alloc&) {
        return Failure{FailureKind::kTooLarge, std::string(kStep), drive_path, 0,
                       "not enough memory to read its " + std::to_string(size) + " bytes"};
      }
      std::size_t got = 0;
      while (got < bytes.size()) {
        Count(Call::kRead);
        const ssize_t n =
            pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailureOf(kStep, drive_path, errno);
        if (n == 0) break;  // shorter than reported: the stamp below says it changed
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(got);
      struct stat after {};
      if (Fstat(fd, &after) != 0) return FailureOf(kStep, drive_path, errno);
      // No change of ours overlapped the read (it would have been marked at one of the two
      // looks, or have changed the stamp between them), and no other change showed.
      if (!ChangeMarked(fd) && SameFile(before, after)) {
        content.stamp = StampOfStat(after);
        content.settled = read_at - content.stamp.mtime_ns > RacyMarginOf(fd, content.stamp.device);
        return content;
      }
    }
    if (WaitCancelled()) return CancelledWait(std::string(kStep), drive_path);
    if (std::chrono::steady_clock::now() - start >= tries) {
      return Failure{FailureKind::kBusy, std::string(kStep), drive_path, 0,
                     "the file kept changing while it was read"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool StatAfterChange(int fd, std::int64_t before_ns, struct stat* st) {
  if (Fstat(fd, st) != 0) return false;
  if (MtimeNs(*st) > before_ns) return true;
  const std::int64_t next = before_ns + 1;
  // The kernel's (seconds, nanoseconds) pair, as stat reports it: access time kept.
  decltype(st->st_mtim) times[2] = {st->st_atim, st->st_mtim};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(next / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(next % 1'000'000'000);
  Count(Call::kWrite);
  if (futimens(fd, times) != 0) return true;  // the stamp as it is, then
  return Fstat(fd, st) == 0;
}

}  // namespace posix

namespace {

using posix::FailureOf;

// The host path at which path names something (a stat, or with follow false an lstat, into
// st): the spelled one, else, when nothing is there, the letter-case lookup's; nullptr when
// nothing is found (errno says why).
const std::string* FoundHost(const MappedPath& path, struct stat& st, bool follow = true) {
  if (!path.mapped()) {
    errno = ENOENT;
    return nullptr;
  }
  const auto at = [&](const std::string& host) {
    return (follow ? posix::Stat(host.c_str(), &st) : posix::Lstat(host.c_str(), &st)) == 0;
  };
  if (at(path.spelled())) return &path.spelled();
  if (errno != ENOENT) return nullptr;
  const std::string* other = path.OtherCase();
  if (other == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  return at(*other) ? other : nullptr;
}

bool StatHost(const MappedPath& path, struct stat& st, bool follow = true) {
  return FoundHost(path, st, follow) != nullptr;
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
    if (opened.kind() == FailureKind::kNotFound && StatHost(path, link, /*follow=*/false) &&
        S_ISLNK(link.st_mode)) {
      Failure failure = FailureOf(kStep, path.drive(), ENXIO);
      failure.detail = "a broken link";
      return failure;
    }
    return opened.failure();
  }
  posix::CloseKeepingErrno(opened->fd);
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
  const std::string* host = FoundHost(path, st, /*follow=*/false);
  if (host == nullptr) return "";
  const std::size_t slash = host->rfind('/');
  return slash == std::string::npos ? *host : host->substr(slash + 1);
}

Result<FileContent> ReadFileContent(const MappedPath& path, std::int64_t max_size) {
  Result<posix::OpenedFile> opened = posix::OpenRegularFile(path, O_RDONLY, "cannot read");
  if (!opened) return opened.failure();
  Result<FileContent> content = posix::ReadWhole(opened->fd, max_size, path.drive());
  posix::CloseKeepingErrno(opened->fd);
  return content;
}

Result<std::string> ReadFile(const MappedPath& path, std::int64_t max_size) {
  Result<FileContent> content = ReadFileContent(path, max_size);
  if (!content) return content.failure();
  return std::move(content->bytes);
}

Status AppendToFile(const MappedPath& path, std::string_view bytes) {
  Result<posix::OpenedFile> opened =
      posix::OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, "cannot open for writing");
  if (!opened) return opened.failure();
  const bool written = posix::WriteAll(opened->fd, bytes, posix::kAtPosition);
  const int error_number = errno;
  posix::CloseKeepingErrno(opened->fd);
  if (!written) return FailureOf("cannot write", path.drive(), error_number);
  return {};
}

Status CreateExclusive(const MappedPath& path, std::string_view bytes) {
  if (!path.mapped()) return posix::Unmapped("cannot create", path);
  const std::string& host = path.host();
  int fd;
  do {
    posix::Count(posix::Call::kOpen);
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
              posix::kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailureOf("cannot create", path.drive(), errno);
  if (!posix::WriteAll(fd, bytes, posix::kAtPosition)) {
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
  // The name as spelled first: an exact name is the one removed, as the lookup would find it.
  if (unlink(path.spelled().c_str()) == 0) return {};
  if (errno == ENOENT) {
    if (const std::string* other = path.OtherCase()) {
      if (unlink(other->c_str()) == 0) return {};
    } else {
      errno = ENOENT;
    }
  }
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
  posix::Count(posix::Call::kOpen);
  DIR* stream = opendir(dir.spelled().c_str());
  if (stream == nullptr && errno == ENOENT) {
    if (const std::string* other = dir.OtherCase()) {
      posix::Count(posix::Call::kOpen);
      stream = opendir(other->c_str());
    } else {
      errno = ENOENT;
    }
  }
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
    // The listing says what most entries are: only a link (followed, to see what it leads
    // to) and an entry the file system does not describe are looked at.
    if (entry->d_type != DT_REG) {
      if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      struct stat st {};
      posix::Count(posix::Call::kStat);
      if (fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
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
