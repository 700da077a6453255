// What the POSIX file code shares between files.cc and locked_file.cc.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drive_path.h"
#include "platform/failure.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace qel::platform::posix {

// The failure of a step on a drive path with the system's error number, its kind taken from
// the number.
Failure FailureOf(std::string_view step, const std::string& drive_path, int error_number);
// The failure of a path whose drive has no host folder.
Failure Unmapped(std::string_view step, const MappedPath& path);

// Called before each write step; true (with errno set) when fault injection makes it fail.
bool InjectedFault();

// The system calls of the file operations, counted for the test seam (files_test_helper.h):
// each call below is the system call of its name, counted.
using Call = FileCall;
inline void Count(Call call) { CountFileCall(call); }
inline int Stat(const char* host, struct stat* st) {
  Count(Call::kStat);
  return ::stat(host, st);
}
inline int Lstat(const char* host, struct stat* st) {
  Count(Call::kStat);
  return ::lstat(host, st);
}
inline int Fstat(int fd, struct stat* st) {
  Count(Call::kStat);
  return ::fstat(fd, st);
}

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
// allows. The name as spelled is tried first; the letter-case lookup only when nothing is
// found there, and before a file is created (O_CREAT is given only to that second open, so
// an existing file in another letter case is opened, not doubled). The open is non-blocking,
// so that a FIFO at the name cannot block it; the flag stays set, as it has no effect on a
// regular file, which is all this returns. Failures name the step and path's drive path: the
// system's error; kIsFolder for a folder; kNotRegular for anything else that is not a regular
// file, and for links that loop; kAccess naming the link for a link the rule refuses.
Result<OpenedFile> OpenRegularFile(const MappedPath& path, int flags, std::string_view step);

// Where WriteAll writes: at the file position, or at the end of the file as it is at each
// write (the kernel chooses the offset, so no other writer's bytes are written over).
inline constexpr std::int64_t kAtPosition = -1;
inline constexpr std::int64_t kAtEnd = -2;
// Writes all bytes at offset (or as kAtPosition, kAtEnd say), looping on short writes; each
// system call is one write step for fault injection.
bool WriteAll(int fd, std::string_view bytes, std::int64_t offset);
// Reads the whole file from its start, at most as many bytes as fstat reports, and reads
// again while a read overlapped a marked change in place or the file's stamp changed during
// it (ReadFile in files.h says the failures; drive_path names the file in them). The stamp
// is the one the file had during the read, settled as files.h (FileContent) says.
Result<FileContent> ReadWhole(int fd, std::int64_t max_size, const std::string& drive_path);
// Whether a writer marks a change in place of the file now (LockedFile::kChangeOffset).
bool ChangeMarked(int fd);

// The descriptor's fstat after a change of ours (into *st), whose modification time was
// before_ns before it: when the kernel's clock has not moved on (its granularity is coarse),
// the time is first pushed to before_ns + 1 ns and the fstat taken again, so that every
// change gives the file a new stamp and the stamps of one file never repeat. False when no
// fstat could be had.
bool StatAfterChange(int fd, std::int64_t before_ns, struct stat* st);

}  // namespace qel::platform::posix
