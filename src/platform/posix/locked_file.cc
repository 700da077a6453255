// The writers' lock on a POSIX host: an open-file-description lock (F_OFD_SETLK) on one byte
// far past the data.
//
// F_WRLCK needs a descriptor opened for writing, so only a writer can take the lock; flock,
// which any reader may take on a descriptor opened for reading, plays no part. The lock
// belongs to the open file description: it is released when the last descriptor of that open
// closes, and by the kernel when the holder dies; two opens in one process exclude each other
// like two processes (unlike the classic POSIX record locks, which belong to the process and
// which closing any descriptor of the file would drop). A file replaced by rename keeps its
// lock on the old inode: Open therefore checks, once the lock is granted, that the path still
// names the file it locked, and starts again on the new file when it does not.
#include "platform/locked_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/close_requests.h"
#include "platform/posix/posix_files.h"
#include "platform/process.h"

namespace qel::platform {
namespace {

using posix::FailureOf;

// One try for a lock of type (F_WRLCK, F_RDLCK or F_UNLCK) on the byte at offset: 0, or -1
// with errno (EAGAIN: another open file holds a conflicting lock).
int LockByte(int fd, short type, std::int64_t offset) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  int result;
  do {
    posix::Count(posix::Call::kLock);
    result = fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EACCES) errno = EAGAIN;
  return result;
}

// Takes the lock of type on the byte at offset, waiting with short sleeps until the deadline
// (real clock) or a close request. 0, or -1 with errno (EAGAIN at the deadline, ECANCELED for
// a close request).
int LockByteWaiting(int fd, short type, std::int64_t offset,
                    std::chrono::steady_clock::time_point deadline) {
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
  for (;;) {
    if (LockByte(fd, type, offset) == 0) return 0;
    if (errno != EAGAIN) return -1;
    if (WaitCancelled()) {
      errno = ECANCELED;
      return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      errno = EAGAIN;
      return -1;
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

// How long a change in place waits for its mark: nothing of ours holds the mark while we hold
// the writers' lock, so only a shared lock of someone else's keeps it.
constexpr std::chrono::milliseconds kMarkWait{1000};

// Holds the change mark of fd while it lives (when it could be taken).
class ChangeMark {
 public:
  explicit ChangeMark(int fd) : fd_(fd) {
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit(kMarkWait);
    held_ = LockByteWaiting(fd_, F_WRLCK, LockedFile::kChangeOffset, deadline) == 0;
    error_ = held_ ? 0 : errno;
  }
  ~ChangeMark() {
    if (held_) LockByte(fd_, F_UNLCK, LockedFile::kChangeOffset);
  }
  ChangeMark(const ChangeMark&) = delete;
  ChangeMark& operator=(const ChangeMark&) = delete;
  bool held() const { return held_; }
  // The failure of a mark that could not be taken.
  Failure Why(const std::string& path) const {
    if (error_ == ECANCELED) return CancelledWait("cannot mark a change of", path);
    return FailureOf("cannot mark a change of", path, error_ == EAGAIN ? EWOULDBLOCK : error_);
  }

 private:
  int fd_;
  bool held_ = false;
  int error_ = 0;
};

}  // namespace

Result<LockedFile> LockedFile::Open(const MappedPath& path, Mode mode, bool create,
                                    std::chrono::milliseconds wait) {
  // The wait is measured and slept on the real clocks: a test's fake clock must not turn a
  // lock held by another process into an instant failure.
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit(wait);
  int flags = mode == kExclusive ? O_RDWR : O_RDONLY;
  if (create && mode == kExclusive) flags |= O_CREAT;
  const short type = mode == kExclusive ? F_WRLCK : F_RDLCK;
  const std::string_view open_step = mode == kExclusive ? "cannot open for writing" : "cannot read";
  for (;;) {
    Result<posix::OpenedFile> opened = posix::OpenRegularFile(path, flags, open_step);
    if (!opened) return opened.failure();
    const int fd = opened->fd;
    if (mode == kExclusive && (opened->st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      // A read-only file stays unchanged, even for a user whom the system would let write.
      posix::CloseKeepingErrno(fd);
      return FailureOf(open_step, path.drive(), EACCES);
    }
    if (LockByteWaiting(fd, type, kLockOffset, deadline) != 0) {
      const int error_number = errno;
      posix::CloseKeepingErrno(fd);
      if (error_number == ECANCELED) return CancelledWait("cannot lock", path.drive());
      return FailureOf("cannot lock", path.drive(),
                       error_number == EAGAIN ? EWOULDBLOCK : error_number);
    }
    // The lock holds only if path still names the file that was locked; a writer that
    // replaced the file meanwhile leaves us holding a lock on the old one. When it does, this
    // look is a look at the locked file, taken with the lock held: its stamp is the known one
    // (the descriptor would say the same).
    struct stat now_at_path {};
    if (posix::Stat(opened->host.c_str(), &now_at_path) == 0 &&
        now_at_path.st_dev == opened->st.st_dev && now_at_path.st_ino == opened->st.st_ino) {
      return LockedFile(path.drive(), opened->host, fd, posix::StampOfStat(now_at_path));
    }
    posix::CloseKeepingErrno(fd);
    if (WaitCancelled()) return CancelledWait("cannot lock", path.drive());
    if (std::chrono::steady_clock::now() >= deadline) {
      return FailureOf("cannot lock", path.drive(), EWOULDBLOCK);
    }
  }
}

void LockedFile::Close() {
  if (handle_ >= 0) posix::CloseKeepingErrno(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::string> LockedFile::ReadAll(std::int64_t max_size) {
  Result<FileContent> content = ReadContent(max_size);
  if (!content) return content.failure();
  return std::move(content->bytes);
}

Result<FileContent> LockedFile::ReadContent(std::int64_t max_size) {
  Result<FileContent> content = posix::ReadWhole(static_cast<int>(handle_), max_size, path_);
  if (content) known_ = content->stamp;
  return content;
}

std::optional<FileStamp> LockedFile::Stamp() {
  struct stat st {};
  if (posix::Fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return posix::StampOfStat(st);
}

Status LockedFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  if (offset < 0) return FailureOf("cannot write", path_, EINVAL);
  if (bytes.empty()) return {};
  const ChangeMark mark(fd);
  if (!mark.held()) return mark.Why(path_);
  // The bytes written over, to put back should the write stop half-way.
  std::string old(bytes.size(), '\0');
  posix::Count(posix::Call::kRead);
  const ssize_t old_length = pread(fd, old.data(), old.size(), static_cast<off_t>(offset));
  if (!posix::WriteAll(fd, bytes, offset)) {
    const Failure failure = FailureOf("cannot write", path_, errno);
    if (old_length > 0) {
      if (pwrite(fd, old.data(), static_cast<std::size_t>(old_length), static_cast<off_t>(offset)) <
          0) {
        // Nothing more can be done; the caller learns that the write failed.
      }
    }
    if (ftruncate(fd, known_.size) != 0) {
      // As above.
    }
    return failure;
  }
  struct stat after {};
  if (posix::StatAfterChange(fd, known_.mtime_ns, &after)) known_ = posix::StampOfStat(after);
  return {};
}

Status LockedFile::Append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  if (bytes.empty()) return {};
  // Linux copies a write into the file page by page and lets the file's length grow with each
  // page: a reader that looks between two pages is told a length that ends inside the new
  // bytes. Within one page the length grows once, after the bytes are in, and a reader told
  // the old length reads no byte of the new ones. So only an append that crosses a page
  // boundary (pages of 4 KiB or a multiple of it) is marked, as changes in place are.
  constexpr std::int64_t kPage = 4096;
  const std::int64_t from = known_.size;
  const std::int64_t to = from + static_cast<std::int64_t>(bytes.size());
  const bool crosses_page = from / kPage != (to - 1) / kPage;
  std::optional<ChangeMark> mark;
  if (crosses_page) {
    mark.emplace(fd);
    if (!mark->held()) return mark->Why(path_);
  }
  if (!posix::WriteAll(fd, bytes, posix::kAtEnd)) {
    // A write that stopped half-way (a disk that filled) would leave part of a line: a reader
    // would take its key with a cut value. The file goes back to its known length.
    const Failure failure = FailureOf("cannot write", path_, errno);
    if (ftruncate(fd, known_.size) != 0) {
      // Nothing more can be done; the caller learns that the write failed.
    }
    return failure;
  }
  struct stat after {};
  if (posix::StatAfterChange(fd, known_.mtime_ns, &after)) known_ = posix::StampOfStat(after);
  return {};
}

Status LockedFile::ReplaceContent(std::string_view bytes, std::chrono::milliseconds) {
  struct stat old {};
  if (posix::Fstat(static_cast<int>(handle_), &old) != 0) {
    return FailureOf("cannot write", path_, errno);
  }
  // host_ is the file itself, any link at the name followed when it was opened: the link
  // stays, and the file it leads to is replaced.
  const std::string& target = host_;
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  const std::string temp =
      target.substr(0, slash + 1) + HiddenCopyName(target.substr(slash + 1), getpid(), ".tmp");
  // The new copy is named in failures by its drive path.
  const auto failed = [&](std::string_view step, int error_number) {
    return FailureOf(step, DrivePathOf(temp), error_number);
  };

  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // A leftover of a crashed process that had our process id: nobody else can own it.
    if (fd < 0 && errno == EEXIST && attempt == 0) unlink(temp.c_str());
  }
  if (fd < 0) return failed("cannot create", errno);

  const auto fail = [&](std::string_view step) -> Status {
    const Failure failure = failed(step, errno);
    close(fd);
    unlink(temp.c_str());
    return failure;
  };
  // Owner and group as they were: both at once only for a privileged writer (or the owner);
  // otherwise the group alone, which any member of it may give its files, so that a databank
  // shared by a group stays the group's.
  if (fchown(fd, old.st_uid, old.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Not a member of the file's group: the new file has the writer's group.
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot write");
  if (LockByte(fd, F_WRLCK, kLockOffset) != 0) return fail("cannot lock");
  if (!posix::WriteAll(fd, bytes, posix::kAtPosition)) return fail("cannot write");
  struct stat written {};
  if (!posix::StatAfterChange(fd, posix::MtimeNs(old), &written)) return fail("cannot write");
  if (posix::InjectedFault() || fsync(fd) != 0) return fail("cannot flush");
  if (posix::InjectedFault() || rename(temp.c_str(), target.c_str()) != 0) {
    return fail("cannot rename");
  }

  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    fsync(folder_fd);  // the new content is in place either way
    close(folder_fd);
  }
  Close();
  handle_ = fd;
  known_ = posix::StampOfStat(written);
  return {};
}

void LockedFile::RemoveCopiesOfDeadWriters() {
  const std::size_t slash = host_.rfind('/');
  const std::string folder = slash == 0 ? "/" : host_.substr(0, slash);
  const std::string name = host_.substr(slash + 1);
  DIR* stream = opendir(folder.c_str());
  if (stream == nullptr) return;
  const int own = getpid();
  std::vector<std::string> dead;
  while (const dirent* entry = readdir(stream)) {
    const std::optional<int> writer = HiddenCopyWriter(entry->d_name, name);
    if (writer && *writer != own && !ProcessRunning(*writer)) dead.emplace_back(entry->d_name);
  }
  closedir(stream);
  for (const std::string& copy : dead) {
    // Only a regular file of that name (never a folder; unlink removes a link itself).
    struct stat st {};
    const std::string path = folder + "/" + copy;
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      unlink(path.c_str());
    }
  }
}

}  // namespace qel::platform
