// The standard output on a POSIX host.
#include "platform/standard_streams.h"

#include <unistd.h>

#include <cerrno>

namespace qel::platform {

Status WriteStandardOutput(std::string_view bytes) {
  std::size_t done = 0;
  // write may take only part of the bytes: of 25, writing 10 leaves 15, which the next pass writes
  // from offset 10.
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A return of zero would loop forever, so it fails as EIO.
    if (n <= 0) {
      return Failure{FailureKind::kIo, "cannot write", "the standard output", n < 0 ? errno : EIO,
                     ""};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace qel::platform
