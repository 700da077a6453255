// A second program that holds a file open for reading: as the family's programs do for a
// moment while they read (sharing read and write, not delete), or as this program's readers do
// (sharing delete too). Windows only: the sharing modes are the system's.
#ifndef QEL_TESTS_SUPPORT_WIN32_FILE_HOLDER_H_
#define QEL_TESTS_SUPPORT_WIN32_FILE_HOLDER_H_

#include <string>

#include "support/child_process.h"

namespace qel::testing {

enum class HolderSharing { kWithoutDelete, kWithDelete };

// Starts the holder of the host file `host_path` and returns once it holds the file (a failed
// test and a stopped holder when it does not within 30 s). It lets go when its stdin is closed
// (`how_long` "stdin") or after `how_long` milliseconds.
ChildProcess StartFileHolder(const std::string& host_path, const std::string& how_long,
                             HolderSharing sharing = HolderSharing::kWithoutDelete);

}  // namespace qel::testing

#endif  // QEL_TESTS_SUPPORT_WIN32_FILE_HOLDER_H_
