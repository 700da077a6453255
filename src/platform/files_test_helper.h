// A test seam of the files module: counts the system calls that the file operations of
// files.h, locked_file.h and drive_path.h make, so that a test can hold an operation to what
// it may cost (a query answered from a cache: one look at the file's stamp, nothing opened).
#pragma once

#include <cstdint>

namespace qel::platform {

struct FileCallCounts {
  std::int64_t stats = 0;   // a look at a file's or a file system's metadata, by name or handle
  std::int64_t opens = 0;   // files and folders opened
  std::int64_t reads = 0;   // reads of bytes
  std::int64_t writes = 0;  // writes of bytes, and changes of a file's length or times
  std::int64_t locks = 0;   // the writers' lock and the change mark: taken, asked, released
  std::int64_t closes = 0;  // handles closed
  std::int64_t total() const { return stats + opens + reads + writes + locks + closes; }
  friend FileCallCounts operator-(FileCallCounts a, const FileCallCounts& b) {
    a.stats -= b.stats;
    a.opens -= b.opens;
    a.reads -= b.reads;
    a.writes -= b.writes;
    a.locks -= b.locks;
    a.closes -= b.closes;
    return a;
  }
};

// The calls made since the process started.
FileCallCounts FileCallsForTesting();

}  // namespace qel::platform
