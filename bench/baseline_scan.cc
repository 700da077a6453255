// The least the scan's job needs, for comparison with the program's scan.
//
//   qel-bench-baseline first FOLDER DATABANK LOCAL_ID DRIVE_FOLDER
//     lists FOLDER (regular files, no hidden ones, sorted without regard to case, as the
//     program's file list does) and appends one line "File" + n + "=qel://" + LOCAL_ID + "/" +
//     DRIVE_FOLDER + "\" + name, CR LF, per file to DATABANK, opening and closing the file for
//     each line;
//   qel-bench-baseline rescan FOLDER DATABANK
//     lists FOLDER the same way and reads DATABANK once.
//
// FOLDER and DATABANK are host paths. Prints the time the work took, in milliseconds, on
// stdout; the process start is not counted, as the program's scan time counts none.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::perror(folder.c_str());
    std::exit(1);
  }
  const int fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = Lower(a), lb = Lower(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return ok;
}

std::size_t ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return content.size();
}

int Usage() {
  std::fputs(
      "usage: qel-bench-baseline first FOLDER DATABANK LOCAL_ID DRIVE_FOLDER\n"
      "       qel-bench-baseline rescan FOLDER DATABANK\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  const std::string databank = argv[3];
  const auto start = std::chrono::steady_clock::now();
  if (mode == "first" && argc == 6) {
    const std::string prefix = std::string("=qel://") + argv[4] + "/" + argv[5] + "\\";
    int n = 0;
    for (const std::string& name : List(folder)) {
      if (!AppendLine(databank, "File" + std::to_string(++n) + prefix + name + "\r\n")) {
        std::perror(databank.c_str());
        return 1;
      }
    }
  } else if (mode == "rescan" && argc == 4) {
    const std::size_t files = List(folder).size();
    const std::size_t bytes = ReadAll(databank);
    if (files == 0 || bytes == 0) {
      std::fputs("qel-bench-baseline: nothing listed or read\n", stderr);
      return 1;
    }
  } else {
    return Usage();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", ms);
  return 0;
}
