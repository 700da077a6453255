// The writers' lock on a POSIX host: flock on the databank file itself.
//
// flock belongs to the open file description, so it is released when the last descriptor of
// that open closes, and by the kernel when the holder dies. A file replaced by rename keeps
// its lock on the old inode: Open therefore checks, once the lock is granted, that the path
// still names the file it locked, and starts again on the new file when it does not.
#include "platform/locked_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/posix/posix_files.h"

namespace qel::platform {

using posix::FailureOf;

Result<LockedFile> LockedFile::Open(const MappedPath& path, Mode mode, bool create,
                                    std::chrono::milliseconds wait) {
  if (!path.mapped()) return posix::Unmapped("cannot open for writing", path);
  const std::string& host = path.host();
  // The wait is measured and slept on the real clocks: a test's fake clock must not turn a
  // lock held by another process into an instant failure.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int flags = mode == kExclusive ? O_RDWR : O_RDONLY;
  if (create && mode == kExclusive) flags |= O_CREAT;
  const int operation = (mode == kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const std::string_view open_step = mode == kExclusive ? "cannot open for writing" : "cannot read";
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
  for (;;) {
    struct stat opened {};
    const int fd = posix::OpenRegular(host, flags, &opened);
    if (fd < 0) return FailureOf(open_step, path.drive(), errno);
    if (mode == kExclusive && (opened.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      // A read-only file stays unchanged, even for a user whom the system would let write.
      close(fd);
      return FailureOf(open_step, path.drive(), EACCES);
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
      const Failure failure = FailureOf("cannot lock", path.drive(), errno);
      close(fd);
      return failure;
    }
    // The lock holds only if path still names the file that was locked; a writer that
    // replaced the file meanwhile leaves us holding a lock on the old one.
    struct stat now_at_path {};
    if (stat(host.c_str(), &now_at_path) == 0 && now_at_path.st_dev == opened.st_dev &&
        now_at_path.st_ino == opened.st_ino) {
      return LockedFile(path.drive(), host, fd);
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return FailureOf("cannot lock", path.drive(), EWOULDBLOCK);
    }
  }
}

LockedFile::~LockedFile() { Close(); }

LockedFile::LockedFile(LockedFile&& other) noexcept
    : path_(std::move(other.path_)),
      host_(std::move(other.host_)),
      handle_(other.handle_),
      lock_(other.lock_) {
  other.handle_ = -1;
  other.lock_ = -1;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    host_ = std::move(other.host_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

void LockedFile::Close() {
  if (handle_ >= 0) posix::CloseKeepingErrno(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::string> LockedFile::ReadAll() {
  std::string content;
  if (!posix::ReadAllFrom(static_cast<int>(handle_), content)) {
    return FailureOf("cannot read", path_, errno);
  }
  return content;
}

std::optional<FileStamp> LockedFile::Stamp() {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return posix::StampOfStat(st);
}

Status LockedFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  if (offset < 0) return FailureOf("cannot write", path_, EINVAL);
  if (bytes.empty()) return {};
  struct stat before {};
  if (fstat(fd, &before) != 0) return FailureOf("cannot write", path_, errno);
  // The bytes written over, to put back should the write stop half-way.
  std::string old(bytes.size(), '\0');
  const ssize_t old_length = pread(fd, old.data(), old.size(), static_cast<off_t>(offset));
  if (!posix::WriteAll(fd, bytes, offset)) {
    const Failure failure = FailureOf("cannot write", path_, errno);
    if (old_length > 0) {
      if (pwrite(fd, old.data(), static_cast<std::size_t>(old_length), static_cast<off_t>(offset)) <
          0) {
        // Nothing more can be done; the caller learns that the write failed.
      }
    }
    if (ftruncate(fd, before.st_size) != 0) {
      // As above.
    }
    return failure;
  }
  posix::PushModificationTime(fd, posix::MtimeNs(before));
  return {};
}

Status LockedFile::Append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  if (bytes.empty()) return {};
  struct stat before {};
  if (fstat(fd, &before) != 0) return FailureOf("cannot write", path_, errno);
  if (!posix::WriteAll(fd, bytes, static_cast<std::int64_t>(before.st_size))) {
    // A write that stopped half-way (a disk that filled) would leave part of a line: a reader
    // would take its key with a cut value. The file goes back to its old length.
    const Failure failure = FailureOf("cannot write", path_, errno);
    if (ftruncate(fd, before.st_size) != 0) {
      // Nothing more can be done; the caller learns that the write failed.
    }
    return failure;
  }
  posix::PushModificationTime(fd, posix::MtimeNs(before));
  return {};
}

Status LockedFile::ReplaceContent(std::string_view bytes, std::chrono::milliseconds) {
  struct stat old {};
  if (fstat(static_cast<int>(handle_), &old) != 0) return FailureOf("cannot write", path_, errno);
  // Through a symbolic link, the file it points at is replaced and the link kept.
  std::string target = host_;
  struct stat link_st {};
  if (lstat(host_.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    char* real = realpath(host_.c_str(), nullptr);
    if (real == nullptr) return FailureOf("cannot write", path_, errno);
    target = real;
    std::free(real);
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  const std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + "." +
                           std::to_string(getpid()) + ".tmp";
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
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only a privileged process may give the file away; others keep their own ownership.
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot write");
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("cannot lock");
  if (!posix::WriteAll(fd, bytes, -1)) return fail("cannot write");
  posix::PushModificationTime(fd, posix::MtimeNs(old));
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
  return {};
}

}  // namespace qel::platform
