// Files, as the rest of the program needs them.
//
// Paths: every operation takes a MappedPath (drive_path.h). A caller that makes several calls
// for one operation maps its drive path once and hands the MappedPath down; a drive-path text
// converts to one implicitly. Texts are bytes: nothing here knows about lines or line ends,
// which belong to the databank format code.
//
// Error handling: nothing throws. The questions (FileExists, StampOf ...) answer false or
// nullopt when the answer cannot be had. Every operation that changes or reads a file returns
// a Status or a Result whose Failure names the step, the drive path and the system's error;
// a path on an unmapped drive fails with FailureKind::kUnmapped, a folder where a file should
// be with kIsFolder, a device, pipe or looping link with kNotRegular. Interrupted system calls
// are retried inside. Every handle is opened close-on-exec, so a started program inherits none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_path.h"
#include "platform/failure.h"

namespace qel::platform {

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
bool FileExists(const MappedPath& path);
// Whether a directory exists at path.
bool DirectoryExists(const MappedPath& path);
// Whether anything at all (file, folder, symbolic link, dangling or not) has this name.
bool PathExists(const MappedPath& path);
// Length in bytes of the regular file at path; nullopt when missing or not a regular file.
std::optional<std::int64_t> FileLength(const MappedPath& path);
// Stamp of the regular file at path; nullopt when missing or not a regular file.
std::optional<FileStamp> StampOf(const MappedPath& path);
// What stands at path, as a failure when it is not a regular file that can be opened for
// reading (kNotFound, kIsFolder, kNotRegular, kAccess, kUnmapped); its stamp otherwise.
Result<FileStamp> InspectFile(const MappedPath& path);
// Local modification date and time of the file at path as "MM-DD-YYYY HH:MM:SS".
std::optional<std::string> ModificationTimeText(const MappedPath& path);
// The last component of path as the folder lists it (the letter case found on disk);
// "" when nothing is found.
std::string NameAsFound(const MappedPath& path);

// The whole content of the regular file at path.
Result<std::string> ReadFile(const MappedPath& path);
// Appends bytes to the file with one write (O_APPEND), creating it when missing. For logs.
Status AppendToFile(const MappedPath& path, std::string_view bytes);
// Creates path and writes bytes into it; fails with kBusy when anything already has that name
// (a symbolic link planted there is never followed). A write that fails removes the file.
Status CreateExclusive(const MappedPath& path, std::string_view bytes);
// Renames from to to; never replaces an existing destination (kBusy when taken).
Status RenameNoReplace(const MappedPath& from, const MappedPath& to);
// Removes the name at path (a symbolic link itself, never its target). Fails on a folder.
// A name that is already gone fails with kNotFound.
Status DeleteFile(const MappedPath& path);
// Creates the folder and its missing parents.
Status MakeDirectories(const MappedPath& path);

// Creates a new file holding bytes that only this user may read and write, in the system's
// temporary folder for this user (on POSIX: TMPDIR when it is an absolute path, else /tmp),
// under a fresh name that ends in "-" + name (separators in name replaced); its drive path.
// The caller removes it (DeleteFile) when done.
Result<std::string> CreatePrivateTemporaryFile(std::string_view name, std::string_view bytes);

// The names of the regular files in dir (symbolic links to regular files included), without
// hidden ones (names beginning with ".") and without anything else; ascending, compared
// without regard to letter case (names equal that way in byte order).
Result<std::vector<std::string>> ListFiles(const MappedPath& dir);

}  // namespace qel::platform
