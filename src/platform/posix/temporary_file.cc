// Private temporary files on a POSIX host.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/drive_path.h"
#include "platform/files.h"
#include "platform/posix/posix_files.h"

namespace qel::platform {

Result<std::string> CreatePrivateTemporaryFile(std::string_view name, std::string_view bytes) {
  // A file name has room for 255 bytes; the name's end is what a person recognises.
  constexpr std::size_t kNameRoom = 200;
  std::string tail = "-";
  for (char c : name.substr(name.size() > kNameRoom ? name.size() - kNameRoom : 0)) {
    tail += (c == '/' || c == '\0') ? '_' : c;
  }
  const char* tmpdir = getenv("TMPDIR");
  std::string folder = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string host = folder + (folder == "/" ? "" : "/") + "qel-XXXXXX" + tail;

  // mkostemps creates the file exclusively, readable and writable by its owner alone.
  const int fd = mkostemps(host.data(), static_cast<int>(tail.size()), O_CLOEXEC);
  if (fd < 0) return posix::FailureOf("cannot create a file in", DrivePathOf(folder), errno);
  const std::string drive_path = DrivePathOf(host);
  if (!posix::WriteAll(fd, bytes, -1)) {
    const Failure failure = posix::FailureOf("cannot write", drive_path, errno);
    close(fd);
    unlink(host.c_str());
    return failure;
  }
  if (close(fd) != 0 && errno != EINTR) {
    const Failure failure = posix::FailureOf("cannot write", drive_path, errno);
    unlink(host.c_str());
    return failure;
  }
  return drive_path;
}

}  // namespace qel::platform
