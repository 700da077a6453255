// A databank file held open under the writers' lock.
//
// The lock excludes the writers of one databank in every process of the family on this
// machine. Its contract, the same on every system:
//   * Only writers take it (kExclusive); a reader who takes kShared holds off writers but
//     never another reader. Readers of the family do not lock at all.
//   * It is released when the holder closes the file or ends, however it ends.
//   * It always sits on the file that the path names when Open returns: a writer that waited
//     while another one replaced the file (ReplaceContent) takes the lock on the new file.
//   * Waiting for it is bounded (`wait`), and fails with FailureKind::kBusy.
//   * The lock never keeps anybody from reading the file's bytes.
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
  // (".name.PID.tmp", created exclusively), flushes it to disk, renames it over path, and
  // flushes the folder. Readers see the old or the new content, never a missing or partial
  // file; the new file keeps the old one's permissions. The temporary file is locked before
  // the rename, so afterwards this object holds the new file, still locked, and writers
  // waiting in Open on the old file notice that it was replaced and wait on the new one.
  Status ReplaceContent(std::string_view bytes);

 private:
  LockedFile(std::string path, std::string host, std::intptr_t handle)
      : path_(std::move(path)), host_(std::move(host)), handle_(handle) {}
  void Close();

  std::string path_;           // the drive path given to Open
  std::string host_;           // the host path it mapped to
  std::intptr_t handle_ = -1;  // the system's handle of the open file (a descriptor, a HANDLE)
};

}  // namespace qel::platform
