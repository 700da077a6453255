// A databank file held open under the writers' lock.
//
// The lock excludes the writers of one databank in every process of the family on this
// machine. Its contract, the same on every system:
//   * It is a lock on one byte far past any data (kLockOffset), never on bytes a reader
//     reads: where byte-range locks are mandatory (Windows) readers still read every byte.
//   * Only a writer can take it: kExclusive needs the file opened for writing, so a user who
//     may only read the databank cannot take it (a whole-file lock such as flock, which any
//     reader may take, plays no part). What a reader can still do with a program of its own
//     is hold a shared lock on that byte (as kShared does), which holds writers off until
//     their wait ends; nothing of the program takes kShared, and writers' waits are bounded.
//   * It belongs to the open file, not to the process or the thread: a second Open in the
//     same process waits like any other writer. It is released when the holder closes the
//     file or ends, however it ends (a process killed with SIGKILL included).
//   * It always sits on the file that the path names when Open returns: a writer that waited
//     while another one replaced the file (ReplaceContent) takes the lock on the new file.
//     (A replaced file keeps its old lock, on every system; Open checks the name again once
//     it holds the lock.)
//   * Waiting for it is bounded (`wait`, shortened during the shut-down: close_requests.h),
//     and fails with FailureKind::kBusy; a close request ends the wait with kCancelled.
//   * Changes in place are marked: WriteAt holds a second byte (kChangeOffset) while it
//     changes the file's bytes, so that a reader (ReadFile in files.h) can tell a read that
//     overlapped a change and read again. Append marks its change only where the system could
//     let a reader see the new length before all of the new bytes are in (on Linux, an append
//     that crosses a boundary of the 4 KiB pages the kernel copies in turn): an append changes
//     no byte a reader has been told of, as a read takes at most the length it was told, so
//     the one tear left is a length that counts part of the new line. A whole-file replace
//     needs no mark: readers hold the old file or the new one.
//   * The writer knows its file's stamp without asking the system again (KnownStamp): the
//     look with which Open checks the name, once the lock is held, gives it, and each change
//     of its own takes it afresh from the open file.
//
// Links: a symbolic link at the name is followed only when files.h allows it (a link owned by
// another user, in a folder others can write, is refused with kAccess and nothing is created).
// Files Open creates get the permissions the user's umask gives, never writable by group or
// others (kCreateMode in files.h).
//
// How each system keeps it:
//   * Linux: an open-file-description lock (F_OFD_SETLK) on the byte.
//   * Windows: a byte-range lock (LockFileEx) on the byte, which the system enforces, and for
//     writers first a named mutex of the machine, named after the databank (its folder as the
//     system resolves it, and its name, without regard to letter case). A writer opens the
//     file for writing (so only a writer goes on), lets go of it, and waits for the mutex
//     without holding the file open; then it opens the file again and takes the byte. Nothing
//     of a waiting writer stands in the way of the holder's replace, which may have to rename
//     in two steps where the system has no rename with POSIX semantics (Wine): the mutex keeps
//     writers out meanwhile, and this program's readers wait that moment out (files.h). The
//     system hands a mutex whose holder died (TerminateProcess too) to the next waiter. The
//     mutex belongs to the thread that opened the file: that thread lets go of the object. It
//     is open to every account (as the databank's users may be several), so a program of its
//     own could hold it and hold writers off until their wait ends, as a shared lock can.
//
// Calling sequence:
//   Result<LockedFile> file = LockedFile::Open(path, LockedFile::kExclusive, /*create=*/true);
//   if (!file) return file.failure();
//   Result<std::string> bytes = file->ReadAll(max_size);   // decide what to write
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
  // How long ReplaceContent goes on trying a replace that another program refuses (Windows).
  static constexpr std::chrono::milliseconds kDefaultReplaceWait{7000};
  // The byte of the writers' lock, and the byte a writer holds while it changes bytes in
  // place: far past the end of any file of the family.
  static constexpr std::int64_t kLockOffset = std::int64_t{1} << 62;
  static constexpr std::int64_t kChangeOffset = kLockOffset + 1;

  // kExclusive opens read-write (a read-only file fails with kAccess) and takes the writers'
  // lock; kShared opens read-only and takes a shared lock on the same byte (it holds writers
  // off; for tests of that). With create, a missing file is created empty (kExclusive only).
  // The wait for the lock polls with short sleeps on the real clock.
  static Result<LockedFile> Open(const MappedPath& path, Mode mode, bool create,
                                 std::chrono::milliseconds wait = kDefaultWait);
  ~LockedFile();
  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  const std::string& path() const { return path_; }  // the drive path given to Open
  // The whole file, at most as many bytes as the file reports (it never reads on without
  // end); kTooLarge when it reports more than max_size.
  Result<std::string> ReadAll(std::int64_t max_size = kNoSizeLimit);
  // The same with the stamp the file had while it was read, and whether that stamp was
  // settled (FileContent, files.h). The known stamp becomes this one.
  Result<FileContent> ReadContent(std::int64_t max_size = kNoSizeLimit);
  // The stamp of the open file now (asks the system).
  std::optional<FileStamp> Stamp();
  // The stamp of the file as this writer last saw it, without asking the system: when Open
  // returned (taken once the lock was held), then after each change of its own (WriteAt,
  // Append, ReplaceContent) or read (ReadContent). Only a program that ignores the lock can
  // have changed the file since.
  const FileStamp& KnownStamp() const { return known_; }
  // One positioned write of bytes at offset. Afterwards the file's stamp differs from its
  // stamp before the call even when the length stays and the clock has not moved on (the
  // modification time is then pushed forward by a nanosecond), so no cache anywhere can take
  // the changed file for the old one. A write that fails half-way puts back the bytes it
  // wrote over (as far as the disk lets it). The change is marked (kChangeOffset).
  Status WriteAt(std::int64_t offset, std::string_view bytes);
  // Writes bytes at the end of the file in one write: the end as it is when the bytes are
  // written, so that bytes another program appended meanwhile (one that ignores the lock) are
  // not written over. A write that fails half-way (a disk that filled) is taken back: the file
  // keeps its known length, so no part of a line is left. The change is marked where the
  // contract above says, and the stamp changes, as for WriteAt. Whether only these bytes came
  // in the caller tells from the known stamp's length afterwards.
  Status Append(std::string_view bytes);
  // Replaces the whole file by bytes, crash-safe: writes a hidden temporary file beside it
  // (HiddenCopyName(name, process id, ".tmp"), created exclusively), flushes it to disk,
  // renames it over the file, and flushes the folder. Readers see the old or the new content,
  // never a missing or partial file. The new file keeps the old one's permissions, its group
  // whenever the writer belongs to that group, and its owner when the writer may give files
  // away (a privileged writer) or is the owner. The temporary file is locked before the
  // rename, so afterwards this object holds the new file, still locked, and writers waiting in
  // Open on the old file notice that it was replaced and wait on the new one. Through a
  // symbolic link, the file the link leads to is replaced and the link kept.
  //
  // On Windows the rename has POSIX semantics (Windows 10 and later, NTFS), which replaces a
  // file others hold open with delete sharing; where the system has none (older Windows, FAT,
  // Wine) ReplaceFileW does (Wine's renames the old file aside first, then the copy into its
  // place), or for a path ReplaceFileW cannot take a classic rename, for which this object
  // lets go of its own handle (the mutex still keeps writers out). The new file keeps the old
  // one's access list, attributes and letter case. Another program that holds the file open
  // without delete sharing refuses the replace (the family's programs do so for a moment while
  // they read): it is tried again until `wait` (WaitLimit) has passed on the real clock, and
  // then ReplaceContent gives up with FailureKind::kBusy, the old content in place, the copy
  // removed and the old file still held; a close request ends the tries with kCancelled. On
  // Linux nothing can refuse it, and `wait` is not used.
  Status ReplaceContent(std::string_view bytes,
                        std::chrono::milliseconds wait = kDefaultReplaceWait);
  // Removes the hidden copies that writers which no longer run left beside the file (see
  // HiddenCopyWriter in files.h): a replace or a creation killed half-way. A copy of a writer
  // that still runs, or of this process, is left alone. Costs a listing of the folder.
  void RemoveCopiesOfDeadWriters();

 private:
  LockedFile(std::string path, std::string host, std::intptr_t handle, const FileStamp& known,
             std::intptr_t lock = -1)
      : path_(std::move(path)), host_(std::move(host)), handle_(handle), lock_(lock), known_(known) {}
  void Close();

  std::string path_;           // the drive path given to Open
  std::string host_;           // the host path of the file opened (any links followed)
  std::intptr_t handle_ = -1;  // the system's handle of the open file (a descriptor, a HANDLE)
  std::intptr_t lock_ = -1;    // the writers' mutex (Windows); -1 elsewhere
  FileStamp known_;            // KnownStamp()
};

}  // namespace qel::platform
