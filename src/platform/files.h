// Files, as the rest of the program needs them.
//
// Every path is a drive path (see drive_path.h) and is mapped here. Texts are bytes: nothing
// here knows about lines or line ends, which belong to the databank format code.
//
// Error handling: nothing throws. Each operation says whether it succeeded (bool, optional,
// or a FileError) and leaves errno behind it; callers skip and continue. EINTR is retried
// inside. Every descriptor is opened O_CLOEXEC, so a started program inherits none.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

enum class FileError {
  kNone,
  kNotFound,  // no such file (or its folder is missing), or the drive is unmapped
  kBusy,      // the lock stayed held by someone else for the whole wait; for CreateExclusive,
              // the name is already taken
  kAccess,    // permission denied, read-only file, or not a regular file
  kIo,        // any other failure (disk full, I/O error)
};

// A file's version, for stamp-validated caches: modification time to the nanosecond, size,
// and identity (device and inode), so that a same-length change within one second, or a file
// replaced by another, gives another stamp. Opaque: only ever compare stamps of this program.
struct FileStamp {
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
  std::string ToString() const;  // for logs and tests
};

// Whether a regular file (symbolic links followed) exists at path.
bool FileExists(const std::string& path);
// Whether a directory exists at path.
bool DirectoryExists(const std::string& path);
// Whether anything at all (file, folder, symbolic link, dangling or not) has this name.
bool PathExists(const std::string& path);
// Length in bytes of the regular file at path; nullopt when missing or not a regular file.
std::optional<std::int64_t> FileLength(const std::string& path);
// Stamp of the regular file at path; nullopt when missing or not a regular file.
std::optional<FileStamp> StampOf(const std::string& path);
// Local modification date and time of the file at path as "MM-DD-YYYY HH:MM:SS".
std::optional<std::string> ModificationTimeText(const std::string& path);
// The last component of path as the folder lists it (the letter case found on disk);
// "" when nothing is found.
std::string NameAsFound(const std::string& path);

// The whole content of the regular file at path.
std::optional<std::string> ReadFile(const std::string& path, FileError* error = nullptr);
// Appends bytes to the file with one write (O_APPEND), creating it when missing.
bool AppendToFile(const std::string& path, std::string_view bytes);
// Creates path and writes bytes into it; fails when anything already has that name
// (O_CREAT|O_EXCL, so a symbolic link planted there is never followed).
bool CreateExclusive(const std::string& path, std::string_view bytes, FileError* error = nullptr);
// Renames from to to; never replaces an existing destination (renameat2 RENAME_NOREPLACE,
// or link + unlink where the file system lacks it).
bool RenameNoReplace(const std::string& from, const std::string& to);
// Removes the name at path (a symbolic link itself, never its target). Fails on a folder.
bool DeleteFile(const std::string& path);
// Creates the folder and its missing parents.
bool MakeDirectories(const std::string& path);

// The last step of this process that failed to change something on disk: the step ("cannot
// create", "cannot write", "cannot flush", "cannot rename", "cannot remove", "cannot open for
// writing", "cannot lock", "cannot make folder"), the drive path it was taken on, and errno.
// Recorded by the operations above and LockedFile below (not by AppendToFile, which only
// writes logs), so that a caller whose write failed can tell the user why; nothing decides
// anything by it. Steps that fail as a matter of course are not recorded: a name already
// taken for CreateExclusive and RenameNoReplace, a missing file for DeleteFile and for
// LockedFile::Open without create.
struct FileFailure {
  std::string step;
  std::string path;
  int error_number = 0;
  // "cannot remove C:\TEMP\DSP.PM.Data.TMP: Is a directory"
  std::string Text() const;
};
std::optional<FileFailure> LastFileFailure();
void ClearLastFileFailure();

// The names of the regular files in dir (symbolic links to regular files included), without
// hidden ones (names beginning with ".") and without anything else; ascending, compared
// without regard to letter case. nullopt when dir cannot be listed.
std::optional<std::vector<std::string>> ListFiles(const std::string& dir);

// A regular file held open under an advisory lock (flock), the exclusion between writers of
// one databank in every process of the family on this machine.
//
// Calling sequence:
//   auto file = LockedFile::Open(path, LockedFile::kExclusive, /*create=*/true, &error);
//   auto bytes = file->ReadAll();          // decide what to write
//   file->WriteAt(offset, region);         // or Append(line), or ReplaceContent(bytes)
//   // the lock is released when file goes out of scope
//
// Open takes the lock and then checks that path still names the very file it locked; when
// another writer replaced the file meanwhile (ReplaceContent renames a new file over it),
// it starts again on the new file, so the lock always sits on the file that path names.
// The wait for the lock polls with short sleeps and gives up after `wait` with kBusy.
class LockedFile {
 public:
  enum Mode { kShared, kExclusive };
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // kExclusive opens read-write (a read-only file gives kAccess); kShared opens read-only.
  // With create, a missing file is created empty (kExclusive only).
  static std::unique_ptr<LockedFile> Open(const std::string& path, Mode mode, bool create,
                                          FileError* error = nullptr,
                                          std::chrono::milliseconds wait = kDefaultWait);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  const std::string& path() const { return path_; }
  std::optional<std::string> ReadAll();
  std::optional<FileStamp> Stamp();
  // One positioned write (pwrite) of bytes at offset. Afterwards the file's stamp differs
  // from its stamp before the call even when the length stays and the clock has not moved
  // on (the modification time is then pushed forward by a nanosecond), so no cache anywhere
  // can take the changed file for the old one.
  // A write that fails half-way puts back the bytes it wrote over (as far as the disk lets it).
  bool WriteAt(std::int64_t offset, std::string_view bytes);
  // Writes bytes at the end of the file in one write. A write that fails half-way (a disk that
  // filled) is taken back: the file keeps its old length, so no part of a line is left.
  bool Append(std::string_view bytes);
  // Replaces the whole file by bytes, crash-safe: writes a hidden temporary file beside it
  // (".name.PID.tmp", created exclusively), flushes it to disk, renames it over path, and
  // flushes the folder. Readers see the old or the new content, never a missing or partial
  // file; the new file keeps the old one's permissions. The temporary file is locked before
  // the rename, so afterwards this object holds the new file, still locked, and writers
  // waiting in Open on the old file notice that it was replaced and wait on the new one.
  bool ReplaceContent(std::string_view bytes);

 private:
  LockedFile(std::string path, std::string host, int fd)
      : path_(std::move(path)), host_(std::move(host)), fd_(fd) {}
  std::string path_;  // the drive path given to Open
  std::string host_;  // the host path it mapped to
  int fd_;
};

}  // namespace qel::platform
