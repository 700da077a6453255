// What the POSIX file code shares between files.cc and locked_file.cc.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drive_path.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace qel::platform::posix {

// The failure of a step on a drive path with the system's error number, its kind taken from
// the number.
Failure FailureOf(std::string_view step, const std::string& drive_path, int error_number);
// The failure of a path whose drive has no host folder.
Failure Unmapped(std::string_view step, const MappedPath& path);

// Called before each write step; true (with errno set) when fault injection makes it fail.
bool InjectedFault();

std::int64_t MtimeNs(const struct stat& st);
FileStamp StampOfStat(const struct stat& st);

// Closes fd keeping errno.
void CloseKeepingErrno(int fd);

// The modes of what this program creates, before the umask: never writable by the group or
// by others (files.h).
inline constexpr mode_t kCreateMode = 0644;
inline constexpr mode_t kFolderMode = 0755;

// A regular file that OpenRegularFile opened. The caller closes fd.
struct OpenedFile {
  int fd = -1;
  struct stat st {};
  std::string host;  // the host path of the file opened, after the links followed
};

// Opens the regular file at path with flags (O_CREAT creates it with kCreateMode), following
// a symbolic link at its name, and at each name a followed link leads to, only as files.h
// allows. O_NONBLOCK keeps a FIFO from blocking the open and is cleared again. Failures name
// the step and path's drive path: the system's error; kIsFolder for a folder; kNotRegular
// for anything else that is not a regular file, and for links that loop; kAccess naming the
// link for a link the rule refuses.
Result<OpenedFile> OpenRegularFile(const MappedPath& path, int flags, std::string_view step);

// Writes all bytes at offset (or at the file position when offset < 0), looping on short
// writes; each system call is one write step for fault injection.
bool WriteAll(int fd, std::string_view bytes, std::int64_t offset);
// Reads the whole file from its start, at most as many bytes as fstat reports, and reads
// again while a read overlapped a marked change in place or the file's stamp changed during
// it (ReadFile in files.h says the failures; drive_path names the file in them).
Result<std::string> ReadWhole(int fd, std::int64_t max_size, const std::string& drive_path);
// Whether a writer marks a change in place of the file now (LockedFile::kChangeOffset).
bool ChangeMarked(int fd);

// Makes the modification time of fd later than before_ns when the kernel's clock has not
// moved on (its granularity is coarse), so that every change gives the file a new stamp and
// the stamps of one file never repeat.
void PushModificationTime(int fd, std::int64_t before_ns);

}  // namespace qel::platform::posix
