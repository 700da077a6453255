/*
 * Implements the helpers the fuzz harnesses share: Fail prints a message and aborts so libFuzzer
 * keeps the input, PlainLines and PlainReaderView give a simple reading of databank bytes to check
 * the store against, and the host file helpers work on one scratch folder per process. ScratchRoot
 * makes that folder on its first call and arranges for it to be removed at exit. InFolder changes
 * the current folder and restores the previous one through a descriptor.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/text.h"

namespace qel::fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "\n*** qel fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped too, so the quoted text stays unambiguous; a tab (9)
    // becomes \x09.
    if (byte < 32 || byte >= 127 || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  // The cut counts escaped output, so a text full of control bytes shows about 100 of its bytes.
  if (out.size() > 400) out = out.substr(0, 400) + "...";
  return out + "\"";
}

std::vector<std::string> PlainLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));  // a last line without a line end
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    // CR LF takes two bytes and a lone CR or LF takes one: "a\r\rb" gives "a", "", "b". A line end
    // at the very end adds no empty last line.
    start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

ReaderView PlainReaderView(std::string_view bytes) {
  ReaderView view;
  std::map<std::string, bool> seen;
  for (const std::string& line : PlainLines(bytes)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    const std::string upper = ToUpper(key);
    // Only the first line of a key counts, compared without regard to case. If that line's value
    // is empty, later lines of the key are still skipped and the key is left out.
    if (!seen.emplace(upper, true).second) continue;
    const std::string value = Trim(line.substr(eq + 1));
    if (!value.empty()) view[upper] = SeenEntry{key, value};
  }
  return view;
}

namespace {

std::string MakeScratch() {
  std::string base;
  if (access("/dev/shm", W_OK) == 0) {
    base = "/dev/shm";
  } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    base = tmp;
  } else {
    base = "/tmp";
  }
  // The pid in the name keeps the folders of parallel fuzz processes apart.
  std::string pattern = base + "/qel-fuzz." + std::to_string(getpid()) + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder under " + base);
  return pattern;
}

void RemoveScratch() { RemoveTree(ScratchRoot()); }

}  // namespace

const std::string& ScratchRoot() {
  static const std::string root = [] {
    std::string made = MakeScratch();
    return made;
  }();
  // Registered once, after root exists. The handler's call to ScratchRoot gets the same folder
  // back.
  static const bool registered = (std::atexit(RemoveScratch), true);
  (void)registered;
  return root;
}

std::string ReadHostFile(const std::string& host_path) {
  std::string out;
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing or unreadable file reads as empty. A read error keeps what was read so far.
  if (fd < 0) return out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

void WriteHostFile(const std::string& host_path, std::string_view bytes) {
  const int fd = open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write " + host_path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("cannot write " + host_path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

std::vector<std::string> FolderNames(const std::string& host_folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(host_folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

InFolder::InFolder(const std::string& host_folder)
    : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0 || chdir(host_folder.c_str()) != 0) Fail("cannot enter " + host_folder);
}

InFolder::~InFolder() {
  if (fchdir(previous_) != 0) Fail("cannot return to the folder before");
  close(previous_);
}

void RemoveTree(const std::string& host_path) {
  std::error_code ignored;
  std::filesystem::remove_all(host_path, ignored);
}

}  // namespace qel::fuzz
