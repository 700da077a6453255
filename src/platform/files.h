// Files, as the rest of the program needs them.
//
// Paths: every operation takes a MappedPath (drive_path.h). A caller that makes several calls
// for one operation maps its drive path once and hands the MappedPath down; a drive-path text
// converts to one implicitly. A file that exists as its path is spelled costs no lookup: the
// questions below (FileExists, StampOf ...) each cost one look at the file then. Texts are bytes:
// nothing here knows about lines or line ends, which belong to the databank format code.
//
// Error handling: nothing throws. The questions (FileExists, StampOf ...) answer false or
// nullopt when the answer cannot be had. Every operation that changes or reads a file returns
// a Status or a Result whose Failure names the step, the drive path and the system's error;
// a path on an unmapped drive fails with FailureKind::kUnmapped, a folder where a file should
// be with kIsFolder, a device, pipe or looping link with kNotRegular. Interrupted system calls
// are retried inside. Every handle is opened close-on-exec, so a started program inherits none.
//
// Links planted in shared folders: whatever opens a file (ReadFile, AppendToFile, InspectFile,
// LockedFile::Open) follows a symbolic link at the file's name, in a folder that users other
// than the one running the program (and root) can write, only when the link is owned by that
// user or by root; the same holds for each link that a followed link leads to. (That is the
// rule the kernel applies in sticky folders, applied to every folder others can write: the
// folder is writable by its group or by all, or belongs to another user. On Windows the same
// holds for reparse points.) Any other link fails the operation with kAccess, its failure
// naming the link, and nothing is read, written or created through it. Names that create
// without opening (CreateExclusive) never follow a link at all.
//
// Reads are bounded: a read takes at most the size the opened file reports, so a file that
// claims to be empty and reads on without end (/proc/self/pagemap) reads as empty, and a
// caller's maximum refuses larger files with kTooLarge before anything is read.
//
// Files created here get the permissions the user's umask allows, but are never writable by
// the group or by others (folders likewise): the family's databanks are trusted only when no
// other account can write them.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_path.h"
#include "platform/failure.h"

// windows.h makes DeleteFile a name of DeleteFileW; in a file that includes both, DeleteFile
// is the platform's.
#ifdef DeleteFile
#undef DeleteFile
#endif

namespace qel::platform {

// No maximum: a read still takes no more than the size the file reports.
inline constexpr std::int64_t kNoSizeLimit = std::numeric_limits<std::int64_t>::max();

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

// Racy stamps. A stamp names a file's content only while any change of the file gives it
// another stamp. A change that keeps the size and the identity changes only the modification
// time, and the file system keeps that time to its own granularity (the kernel's clock tick
// on ext4 or tmpfs, 2 s on FAT, the server's clock on a network share): a change within one
// such step of the time a file already has can leave the stamp as it was. A stamp read while
// the file's modification time was not older than the moment of reading by more than the
// racy margin of its file system is therefore *racy*: whoever keeps what it read under such a
// stamp must check the content again (re-read it, or compare a hash of it) before trusting the
// stamp. A stamp read later than that is *settled*: every later change gives a later time.
//
// The margins, by file system: kRacyMarginFine for the local file systems known to keep the
// time to the nanosecond from the kernel's clock (on Linux ext2/3/4, XFS, Btrfs, F2FS, tmpfs,
// overlay, ZFS); kRacyMarginCoarse for every other (FAT, exFAT, network shares, FUSE, and any
// file system not known): FAT's 2 s step, a network share's second and its server's clock.
inline constexpr std::int64_t kRacyMarginFineNs = 20'000'000;       // 20 ms: two ticks at 100 Hz
inline constexpr std::int64_t kRacyMarginCoarseNs = 3'000'000'000;  // 3 s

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
// What stands at path, as a failure when it is not a regular file that this user can open
// for reading (kNotFound, kIsFolder, kNotRegular, kAccess, kUnmapped, and kAccess for a
// link the rule above refuses); its stamp otherwise. The file is opened and closed again.
Result<FileStamp> InspectFile(const MappedPath& path);
// Local modification date and time of the file at path as "MM-DD-YYYY HH:MM:SS".
std::optional<std::string> ModificationTimeText(const MappedPath& path);
// The last component of path as the folder lists it (the letter case found on disk);
// "" when nothing is found.
std::string NameAsFound(const MappedPath& path);

// How long a read is tried again while changes keep overlapping it. Busy writers on a loaded
// machine can keep a file changing for more than a second (eight writers of one key under
// Wine, with other tests beside them); a read that gives up returns no value, so it waits for
// a quiet moment about as long as a writer waits for the swap file.
inline constexpr std::chrono::milliseconds kReadTries{5000};

// The whole content of the regular file at path, as one write of this program left it: a read
// that overlapped a change in place by a writer of this program (LockedFile::WriteAt or
// Append, which mark their changes), or during which the file's stamp changed, is read again,
// so the bytes never mix an old and a new value. At most as many bytes as the opened file
// reports; kTooLarge when it reports more than max_size, or when there is not the memory to
// hold it; kBusy when the file kept changing for kReadTries; kCancelled when a close request
// ended those tries (close_requests.h).
Result<std::string> ReadFile(const MappedPath& path, std::int64_t max_size = kNoSizeLimit);
// A file's whole content as ReadFile reads it, with the stamp the file had during the read
// (unchanged from its first look to its last), and whether that stamp was settled when the
// read began (see Racy stamps above); a file whose modification time lies in the future is
// racy until that time has passed by the margin.
struct FileContent {
  std::string bytes;
  FileStamp stamp;
  bool settled = false;
};
Result<FileContent> ReadFileContent(const MappedPath& path, std::int64_t max_size = kNoSizeLimit);
// Appends bytes to the file with one write (O_APPEND), creating it when missing. For logs.
Status AppendToFile(const MappedPath& path, std::string_view bytes);
// Creates path and writes bytes into it; fails with kBusy when anything already has that name
// (a symbolic link planted there is never followed). A write that fails removes the file.
Status CreateExclusive(const MappedPath& path, std::string_view bytes);

// The hidden name a writer gives its new copy of a file, beside the file: "." + file name +
// "." + the writer's process id + suffix (".tmp" for a replace, ".new" for a creation).
std::string HiddenCopyName(std::string_view file_name, int process_id, std::string_view suffix);
// The process id in a hidden copy's name (entry, a name in the file's folder) of the file
// named file_name, with either suffix; nullopt for any other name.
std::optional<int> HiddenCopyWriter(std::string_view entry, std::string_view file_name);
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
// without regard to letter case (names equal that way in byte order). Where the listing says
// what each entry is, only links and entries of unknown kind are looked at one by one.
Result<std::vector<std::string>> ListFiles(const MappedPath& dir);

}  // namespace qel::platform
