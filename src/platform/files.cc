#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/fault_injection.h"

namespace qel::platform {
namespace {

// --- fault injection -------------------------------------------------------------------

int fault_countdown = 0;  // 0: off; 1: this and every later step fails
int fault_errno = 0;

// Called before each write step; true (with errno set) when the step is to fail.
bool InjectedFault() {
  if (fault_countdown == 0) return false;
  if (fault_countdown > 1) {
    --fault_countdown;
    return false;
  }
  errno = fault_errno;
  return true;
}

// --- the last failure ------------------------------------------------------------------

std::optional<FileFailure>& LastFailure() {
  static std::optional<FileFailure> failure;
  return failure;
}

// Records a failed step with the current errno, and leaves errno as it was.
void RecordFailure(const char* step, const std::string& drive_path) {
  const int saved = errno;
  LastFailure() = FileFailure{step, drive_path, saved};
  errno = saved;
}

// --- helpers -----------------------------------------------------------------------------

FileError ErrorOf(int error_number) {
  switch (error_number) {
    case 0:
      return FileError::kNone;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case ENXIO:
    case ENODEV:
      return FileError::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return FileError::kAccess;
    case EEXIST:
    case EWOULDBLOCK:
      return FileError::kBusy;
    default:
      return FileError::kIo;
  }
}

void SetError(FileError* error, FileError value) {
  if (error != nullptr) *error = value;
}

// The host path of a drive path; nullopt (errno ENOENT) when its drive is unmapped.
std::optional<std::string> Host(const std::string& path) {
  auto host = HostPathOf(path);
  if (!host) errno = ENOENT;
  return host;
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

bool StatHost(const std::string& path, struct stat& st, bool follow = true) {
  auto host = Host(path);
  if (!host) return false;
  return (follow ? stat(host->c_str(), &st) : lstat(host->c_str(), &st)) == 0;
}

int Close(int fd) {
  const int saved = errno;
  const int result = close(fd);
  errno = saved;
  return result;
}

// Opens a path that must be a regular file; O_NONBLOCK keeps a FIFO from blocking the open
// and is cleared again. errno is EACCES for something that is not a regular file.
int OpenRegular(const std::string& host, int flags, struct stat* st_out = nullptr,
                mode_t mode = 0666) {
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    Close(fd);
    errno = EACCES;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (st_out != nullptr) *st_out = st;
  return fd;
}

// Writes all bytes, at offset (or at the file position when offset < 0), looping on short
// writes; each system call is one write step for fault injection.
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

std::optional<std::string> ReadAllFrom(int fd) {
  std::string content;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return content;
}

// Makes the modification time of fd later than before_ns when the kernel's clock has not
// moved on (its granularity is coarse), so that every change gives the file a new stamp and
// the stamps of one file never repeat.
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

void FailNthWriteForTesting(int n, int error_number) {
  fault_countdown = n > 0 ? n : 0;
  fault_errno = error_number;
}

std::string FileFailure::Text() const {
  return step + " " + path + ": " + std::strerror(error_number);
}

std::optional<FileFailure> LastFileFailure() { return LastFailure(); }

void ClearLastFileFailure() { LastFailure().reset(); }

std::string FileStamp::ToString() const {
  char text[96];
  std::snprintf(text, sizeof text, "%lld.%09lld %lld %llu:%llu",
                static_cast<long long>(mtime_ns / 1'000'000'000),
                static_cast<long long>(mtime_ns % 1'000'000'000), static_cast<long long>(size),
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
  return text;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return StatHost(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return StatHost(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return StatHost(path, st, /*follow=*/false);
}

std::optional<std::int64_t> FileLength(const std::string& path) {
  struct stat st {};
  if (!StatHost(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  // A file found under the path as spelled is the one the letter-case lookup would find:
  // the stamp then costs one stat (the caches of the store take one at every use).
  if (const auto spelled = SpelledHostPathOf(path); spelled && stat(spelled->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return StampOfStat(st);
  }
  if (!StatHost(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return StampOfStat(st);
}

std::optional<std::string> ModificationTimeText(const std::string& path) {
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

std::string NameAsFound(const std::string& path) {
  auto host = Host(path);
  struct stat st {};
  if (!host || lstat(host->c_str(), &st) != 0) return "";
  const std::size_t slash = host->rfind('/');
  return slash == std::string::npos ? *host : host->substr(slash + 1);
}

std::optional<std::string> ReadFile(const std::string& path, FileError* error) {
  auto host = Host(path);
  const int fd = host ? OpenRegular(*host, O_RDONLY) : -1;
  if (fd < 0) {
    SetError(error, ErrorOf(errno));
    return std::nullopt;
  }
  auto content = ReadAllFrom(fd);
  SetError(error, content ? FileError::kNone : ErrorOf(errno));
  Close(fd);
  return content;
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
  auto host = Host(path);
  const int fd = host ? OpenRegular(*host, O_WRONLY | O_APPEND | O_CREAT) : -1;
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes, -1);
  Close(fd);
  return ok;
}

bool CreateExclusive(const std::string& path, std::string_view bytes, FileError* error) {
  auto host = Host(path);
  if (!host) {
    RecordFailure("cannot create", path);
    SetError(error, FileError::kNotFound);
    return false;
  }
  int fd;
  do {
    fd = open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno != EEXIST) RecordFailure("cannot create", path);
    SetError(error, ErrorOf(errno));
    return false;
  }
  if (!WriteAll(fd, bytes, -1)) {
    RecordFailure("cannot write", path);
    // Take the half-written file away again, so that the name stays free.
    const int saved = errno;
    Close(fd);
    unlink(host->c_str());
    errno = saved;
    SetError(error, ErrorOf(errno));
    return false;
  }
  Close(fd);
  SetError(error, FileError::kNone);
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  auto from_host = Host(from);
  if (!from_host) return false;
  auto to_host = Host(to);
  if (!to_host) return false;
  if (RenameNoReplaceHost(*from_host, *to_host)) return true;
  if (errno != EEXIST) RecordFailure("cannot rename", from);
  return false;
}

bool DeleteFile(const std::string& path) {
  auto host = Host(path);
  if (!host) return false;
  if (unlink(host->c_str()) == 0) return true;
  if (errno != ENOENT) RecordFailure("cannot remove", path);
  return false;
}

bool MakeDirectories(const std::string& path) {
  auto host = Host(path);
  if (!host) return false;
  std::string prefix;
  std::size_t i = 0;
  while (i < host->size()) {
    std::size_t end = host->find('/', i + 1);
    if (end == std::string::npos) end = host->size();
    prefix = host->substr(0, end);
    i = end;
    if (prefix.empty() || prefix == "/") continue;
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      RecordFailure("cannot make folder", path);
      return false;
    }
  }
  struct stat st {};
  if (stat(host->c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    RecordFailure("cannot make folder", path);
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> ListFiles(const std::string& dir) {
  auto host = Host(dir);
  if (!host) return std::nullopt;
  DIR* stream = opendir(host->c_str());
  if (stream == nullptr) return std::nullopt;
  const int dir_fd = dirfd(stream);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        closedir(stream);
        return std::nullopt;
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

// --- LockedFile --------------------------------------------------------------------------

std::unique_ptr<LockedFile> LockedFile::Open(const std::string& path, Mode mode, bool create,
                                             FileError* error, std::chrono::milliseconds wait) {
  auto host = Host(path);
  if (!host) {
    if (mode == kExclusive) RecordFailure("cannot open for writing", path);
    SetError(error, FileError::kNotFound);
    return nullptr;
  }
  // The wait is measured and slept on the real clocks: a test's fake clock must not turn a
  // lock held by another process into an instant failure.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int flags = mode == kExclusive ? O_RDWR : O_RDONLY;
  if (create && mode == kExclusive) flags |= O_CREAT;
  const int operation = (mode == kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
  for (;;) {
    struct stat opened {};
    const int fd = OpenRegular(*host, flags, &opened);
    if (fd < 0) {
      if (mode == kExclusive && (create || errno != ENOENT)) {
        RecordFailure("cannot open for writing", path);
      }
      SetError(error, ErrorOf(errno));
      return nullptr;
    }
    if (mode == kExclusive && (opened.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      // A read-only file stays unchanged, even for a user whom the system would let write.
      Close(fd);
      errno = EACCES;
      RecordFailure("cannot open for writing", path);
      SetError(error, FileError::kAccess);
      return nullptr;
    }
    bool locked = false;
    for (;;) {
      if (flock(fd, operation) == 0) {
        locked = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
      pause = std::min<std::chrono::nanoseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    if (!locked) {
      const FileError result = errno == EWOULDBLOCK ? FileError::kBusy : ErrorOf(errno);
      RecordFailure("cannot lock", path);
      Close(fd);
      SetError(error, result);
      return nullptr;
    }
    // The lock holds only if path still names the file that was locked; a writer that
    // replaced the file meanwhile leaves us holding a lock on the old one.
    struct stat now_at_path {};
    if (stat(host->c_str(), &now_at_path) == 0 && now_at_path.st_dev == opened.st_dev &&
        now_at_path.st_ino == opened.st_ino) {
      SetError(error, FileError::kNone);
      return std::unique_ptr<LockedFile>(new LockedFile(path, *host, fd));
    }
    Close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      RecordFailure("cannot lock", path);
      SetError(error, FileError::kBusy);
      return nullptr;
    }
  }
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) Close(fd_);
}

std::optional<std::string> LockedFile::ReadAll() { return ReadAllFrom(fd_); }

std::optional<FileStamp> LockedFile::Stamp() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return std::nullopt;
  return StampOfStat(st);
}

bool LockedFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  if (bytes.empty()) return true;
  struct stat before {};
  if (fstat(fd_, &before) != 0) return false;
  // The bytes written over, to put back should the write stop half-way.
  std::string old(bytes.size(), '\0');
  const ssize_t old_length = pread(fd_, old.data(), old.size(), static_cast<off_t>(offset));
  if (!WriteAll(fd_, bytes, offset)) {
    RecordFailure("cannot write", path_);
    const int saved = errno;
    if (old_length > 0) {
      if (pwrite(fd_, old.data(), static_cast<std::size_t>(old_length),
                 static_cast<off_t>(offset)) < 0) {
        // Nothing more can be done; the caller learns that the write failed.
      }
    }
    if (ftruncate(fd_, before.st_size) != 0) {
      // As above.
    }
    errno = saved;
    return false;
  }
  PushModificationTime(fd_, MtimeNs(before));
  return true;
}

bool LockedFile::Append(std::string_view bytes) {
  if (bytes.empty()) return true;
  struct stat before {};
  if (fstat(fd_, &before) != 0) return false;
  if (!WriteAll(fd_, bytes, static_cast<std::int64_t>(before.st_size))) {
    RecordFailure("cannot write", path_);
    // A write that stopped half-way (a disk that filled) would leave part of a line: a reader
    // would take its key with a cut value. The file goes back to its old length.
    const int saved = errno;
    if (ftruncate(fd_, before.st_size) != 0) {
      // Nothing more can be done; the caller learns that the write failed.
    }
    errno = saved;
    return false;
  }
  PushModificationTime(fd_, MtimeNs(before));
  return true;
}

bool LockedFile::ReplaceContent(std::string_view bytes) {
  struct stat old {};
  if (fstat(fd_, &old) != 0) return false;
  // Through a symbolic link, the file it points at is replaced and the link kept.
  std::string target = host_;
  struct stat link_st {};
  if (lstat(host_.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    char* real = realpath(host_.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  const std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + "." +
                           std::to_string(getpid()) + ".tmp";

  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // A leftover of a crashed process that had our process id: nobody else can own it.
    if (fd < 0 && errno == EEXIST && attempt == 0) unlink(temp.c_str());
  }
  // Records a failed step on the new copy, under its drive path (errno kept).
  const auto record = [&](const char* step) {
    const int saved = errno;
    const std::string drive_path = DrivePathOf(temp);
    errno = saved;
    RecordFailure(step, drive_path);
  };
  if (fd < 0) {
    record("cannot create");
    return false;
  }

  auto fail = [&](const char* step) {
    record(step);
    const int saved = errno;
    Close(fd);
    unlink(temp.c_str());
    errno = saved;
    return false;
  };
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only a privileged process may give the file away; others keep their own ownership.
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot write");
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("cannot lock");
  if (!WriteAll(fd, bytes, -1)) return fail("cannot write");
  PushModificationTime(fd, MtimeNs(old));
  if (InjectedFault() || fsync(fd) != 0) return fail("cannot flush");
  if (InjectedFault() || rename(temp.c_str(), target.c_str()) != 0) return fail("cannot rename");

  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);  // the new content is in place either way
    Close(folder_fd);
  }
  Close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace qel::platform
