// Started by the process tests. Writes "<its own file name>.marker" into the folder named by
// QEL_TEST_MARKER_DIR, describing how it was started:
//   style=<QEL_WINDOW_STYLE>  session=<session id>  stdio_null=0|1  extra_fds=<list>  argc=<n>
// The marker is written under a temporary name and renamed, so it appears complete.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string LinkTarget(const std::string& link) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("QEL_TEST_MARKER_DIR");
  if (dir == nullptr || argc < 1) return 2;
  std::string self = argv[0];
  const std::size_t slash = self.rfind('/');
  if (slash != std::string::npos) self = self.substr(slash + 1);

  const char* style = std::getenv("QEL_WINDOW_STYLE");
  bool stdio_null = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (LinkTarget("/proc/self/fd/" + std::to_string(fd)) != "/dev/null") stdio_null = false;
  }
  std::string extra;
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
      extra += std::to_string(fd) + ",";
    }
    closedir(fds);
  }

  const std::string marker = std::string(dir) + "/" + self + ".marker";
  const std::string temp = marker + ".part";
  FILE* out = std::fopen(temp.c_str(), "w");
  if (out == nullptr) return 3;
  std::fprintf(out, "style=%s\nsession=%d\nstdio_null=%d\nextra_fds=%s\nargc=%d\n",
               style ? style : "(unset)", static_cast<int>(getsid(0)), stdio_null ? 1 : 0,
               extra.c_str(), argc);
  std::fclose(out);
  return std::rename(temp.c_str(), marker.c_str()) == 0 ? 0 : 4;
}
