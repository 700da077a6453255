// A databank file held open under the writers' lock.
//
// The lock excludes the writers of one databank in every process of the family on this
// machine. Its contract, the same on every system:
//   * Only writers take it (kExclusive); a reader who takes kShared holds off writers but
//     never another reader. Readers of the family do not lock at all.
//   * It is released when the holder closes the file or ends, however it ends (killed too).
//   * It always sits on the file that the path names when Open returns: a writer that waited
//     while another one replaced the file (ReplaceContent) takes the lock on the new file.
//   * Waiting for it is bounded (`wait`), and fails with FailureKind::kBusy.
//   * The lock never keeps anybody from reading the file's bytes.
// How each system keeps it:
//   * Linux: flock on the databank file (advisory, so reads are never stopped).
//   * Windows: writers take a named mutex of the machine, named after the databank's full path
//     (its folder as the system resolves it, and its name, without regard to letter case), and
//     then, as shared holders do, a byte-range lock (LockFileEx) on one byte at kLockOffset of
//     the file, far past any data a databank holds: Windows enforces byte-range locks against
//     every reader, so the lock covers only a byte that nobody reads. A writer waits on the
//     mutex without holding the file open, so nothing of it stands in the way of the holder's
//     replace. The system gives a mutex whose holder ended (killed with TerminateProcess too)
//     to the next waiter, and drops the byte-range lock with its handle. The mutex belongs to
//     the thread that opened the file, which lets go of it.
//   On both, a lock taken on a file stays with it when that file is replaced: Open checks,
//   once the lock is granted, that the path still names the file it holds (the same device
//   and inode, or volume serial number and file index), and starts again on the new file when
//   it does not.
//
// Calling sequence:
//   Result<LockedFile> file = LockedFile::Open(path, LockedFile::kExclusive, /*create=*/true);
//   if (!file) return file.failure();
//   Result<std::string> bytes = file->ReadAll();   // decide what to write
//   Status written = file->WriteAt(offset, region); // or Append(line), or ReplaceContent(bytes)
//   // the lock is released when file goes out of scope
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_path.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace qel::platform {

class LockedFile {
 public:
  enum Mode { kShared, kExclusive };
  static constexpr std::chrono::milliseconds kDefaultWait{10000};
  // How long ReplaceContent goes on trying a replace that another program refuses.
  static constexpr std::chrono::milliseconds kDefaultReplaceWait{7000};
  // The byte of the Windows lock: 2^62, beyond any file a databank could be.
  static constexpr std::int64_t kLockOffset = std::int64_t{1} << 62;

  // kExclusive opens read-write (a read-only file fails with kAccess); kShared opens
  // read-only. With create, a missing file is created empty (kExclusive only). The wait for
  // the lock polls with short sleeps on the real clock.
  static Result<LockedFile> Open(const MappedPath& path, Mode mode, bool create,
                                 std::chrono::milliseconds wait = kDefaultWait);
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  const std::string& path() const { return path_; }  // the drive path given to Open
  Result<std::string> ReadAll();
  std::optional<FileStamp> Stamp();
  // One positioned write of bytes at offset. Afterwards the file's stamp differs from its
  // stamp before the call even when the length stays and the clock has not moved on (the
  // modification time is then pushed forward by a nanosecond), so no cache anywhere can take
  // the changed file for the old one. A write that fails half-way puts back the bytes it
  // wrote over (as far as the disk lets it).
  Status WriteAt(std::int64_t offset, std::string_view bytes);
  // Writes bytes at the end of the file in one write. A write that fails half-way (a disk that
  // filled) is taken back: the file keeps its old length, so no part of a line is left.
  Status Append(std::string_view bytes);
  // Replaces the whole file by bytes, crash-safe: writes a hidden temporary file beside it
  // (".name.PID.tmp", created exclusively), flushes it to disk, renames it over path in one
  // step, and removes it on every failure. Readers see the old or the new content, never a
  // missing or partial file; the new file keeps the old one's permissions (Windows: its access
  // list and attributes) and the name's letter case. Afterwards this object holds the new
  // file, locked, so writers waiting in Open on the old file notice that it was replaced and
  // wait on the new one.
  //   * Linux: rename, then the folder is flushed.
  //   * Windows: a rename with POSIX semantics (Windows 10 and later, NTFS), which replaces a
  //     file that others hold open with delete sharing. Where the system has none (older
  //     Windows, FAT, Wine) a classic rename (MoveFileExW), which any open handle of the old
  //     file refuses: this object lets go of its own handle for it (the mutex still keeps
  //     other writers out) and tries again while readers hold the file.
  //
  // On Windows another program that holds the file open without delete sharing refuses the
  // replace (the family's programs do so for a moment while they read). The replace is tried
  // again until `wait` has passed on the real clock, or a close request came; then
  // ReplaceContent gives up with FailureKind::kBusy, the old content in place, the temporary
  // file removed and the old file still held. (On Linux nothing can refuse it, and `wait` is
  // not used.)
  Status ReplaceContent(std::string_view bytes, std::chrono::milliseconds wait = kDefaultReplaceWait);

 private:
  LockedFile(std::string path, std::string host, std::intptr_t handle, std::intptr_t lock = -1)
      : path_(std::move(path)), host_(std::move(host)), handle_(handle), lock_(lock) {}
  void Close();

  std::string path_;           // the drive path given to Open
  std::string host_;           // the host path it mapped to
  std::intptr_t handle_ = -1;  // the system's handle of the open file (a descriptor, a HANDLE)
  std::intptr_t lock_ = -1;    // the writers' lock where it is no lock on the file (a mutex)
};

}  // namespace qel::platform
