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

// Opens a host path that must be a regular file; O_NONBLOCK keeps a FIFO from blocking the
// open and is cleared again. Returns the descriptor, or -1 with errno set (EISDIR for a
// folder, ENXIO for anything else that is not a regular file).
int OpenRegular(const std::string& host, int flags, struct stat* st_out = nullptr,
                mode_t mode = 0666);

// Writes all bytes at offset (or at the file position when offset < 0), looping on short
// writes; each system call is one write step for fault injection.
bool WriteAll(int fd, std::string_view bytes, std::int64_t offset);
// Reads the whole file from its start.
bool ReadAllFrom(int fd, std::string& content);

// Makes the modification time of fd later than before_ns when the kernel's clock has not
// moved on (its granularity is coarse), so that every change gives the file a new stamp and
// the stamps of one file never repeat.
void PushModificationTime(int fd, std::int64_t before_ns);

}  // namespace qel::platform::posix
