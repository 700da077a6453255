// Drive paths on a POSIX host: drive letters map to host folders.
#include <dirent.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/posix/posix_files.h"

namespace qel::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

std::string CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// Splits a host path at "/" and normalises it lexically: no empty, "." or ".." components
// (".." never climbs above the root). A relative path is first made absolute.
std::vector<std::string> HostComponents(std::string_view host_path) {
  std::string absolute(host_path);
  if (absolute.empty() || absolute.front() != '/') absolute = CurrentDirectory() + "/" + absolute;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < absolute.size()) {
    while (i < absolute.size() && absolute[i] == '/') ++i;
    std::size_t end = i;
    while (end < absolute.size() && absolute[end] != '/') ++end;
    if (end > i) {
      std::string part = absolute.substr(i, end - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.push_back(std::move(part));
      }
    }
    i = end;
  }
  return parts;
}

std::string JoinHost(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const auto& part : parts) path += "/" + part;
  return path;
}

std::string NormalisedHostPath(std::string_view host_path) {
  // A drive's folder is normalised at every mapping: the last one is remembered.
  thread_local std::string last_given;
  thread_local std::string last_normalised;
  if (!last_normalised.empty() && host_path == last_given && !host_path.empty() &&
      host_path.front() == '/') {
    return last_normalised;
  }
  std::string normalised = JoinHost(HostComponents(host_path));
  if (!host_path.empty() && host_path.front() == '/') {
    last_given = std::string(host_path);
    last_normalised = normalised;
  }
  return normalised;
}

// The folder of drive `drive` (upper case) without creating it; nullopt when unmapped.
// *configured tells whether it was named by QEL_DRIVE_<letter>.
std::optional<std::string> DriveFolderNoCreate(char drive, bool* configured = nullptr) {
  if (!IsLetter(drive)) return std::nullopt;
  drive = UpperLetter(drive);
  const char name[] = {'Q', 'E', 'L', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '\0'};
  const char* value = std::getenv(name);
  if (configured != nullptr) *configured = value != nullptr && *value != '\0';
  if (value != nullptr && *value != '\0') return NormalisedHostPath(value);
  if (drive == 'C') {
    std::string data_home = Getenv("XDG_DATA_HOME");
    if (data_home.empty() || data_home.front() != '/') {
      std::string home = Getenv("HOME");
      if (home.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
          home = entry->pw_dir;
        }
      }
      if (home.empty()) home = "/";
      data_home = home + "/.local/share";
    }
    return NormalisedHostPath(data_home + "/qel/drive_c");
  }
  if (drive == 'Z') return std::string("/");
  return std::nullopt;
}

// The case-insensitive match for name among the entries of folder: the exact name when
// present, else the first inexact match in byte order; nullopt when there is none.
std::optional<std::string> FindInFolder(const std::string& folder, const std::string& name) {
  posix::Count(posix::Call::kOpen);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir)) {
    std::string_view found = entry->d_name;
    if (found == "." || found == "..") continue;
    if (found == name) {
      best = name;
      break;
    }
    if (EqualsIgnoreCase(found, name) && (!best || found < *best)) best = std::string(found);
  }
  closedir(dir);
  return best;
}

// Resolves the first n parts under folder. Returns the host path and whether it names
// something that exists. The whole path is tried exactly first, so an existing path with
// the right letter case costs one lstat.
std::string Resolve(const std::string& folder, const std::vector<std::string>& parts, std::size_t n,
                    bool& exists) {
  std::string exact = folder == "/" ? "" : folder;
  for (std::size_t i = 0; i < n; ++i) exact += "/" + parts[i];
  if (exact.empty()) exact = "/";
  struct stat st {};
  if (n == 0 || posix::Lstat(exact.c_str(), &st) == 0) {
    exists = n > 0 || posix::Stat(exact.c_str(), &st) == 0;
    return exact;
  }
  bool parent_exists = false;
  std::string parent = Resolve(folder, parts, n - 1, parent_exists);
  std::string prefix = parent == "/" ? "" : parent;
  if (parent_exists) {
    if (auto found = FindInFolder(parent, parts[n - 1])) {
      exists = true;
      return prefix + "/" + *found;
    }
  }
  exists = false;
  return prefix + "/" + parts[n - 1];
}

}  // namespace

namespace {

// The folder of a drive named by its QEL_DRIVE_<letter> variable, as last found: kept while
// the variable holds the same text, so that spelling a path (at every file operation) costs
// no normalisation of the folder and no allocation for it. Touched only by ConfiguredFolder.
struct ConfiguredDrive {
  char drive = 0;
  // Where the variable was found: the environment's array, the place in it, the entry there
  // and the entry's text ("QEL_DRIVE_C=/srv/qel/c"), so that an unchanged environment is
  // recognised without searching it again.
  char** array = nullptr;
  std::size_t place = 0;
  const char* entry = nullptr;
  std::string text;
  std::string folder;  // the folder the variable names, normalised
};
thread_local ConfiguredDrive last_configured;

// The folder of drive (upper case) when a QEL_DRIVE_<letter> variable names it; nullptr
// otherwise (DriveFolder then says).
const std::string* ConfiguredFolder(char drive) {
  ConfiguredDrive& last = last_configured;
  // The same entry, at the same place of the same array, with the same text: setenv and
  // unsetenv change the entries or move them, putenv with another text changes the text.
  if (last.drive == drive && last.array != nullptr && environ == last.array &&
      environ[last.place] == last.entry && std::strcmp(last.entry, last.text.c_str()) == 0) {
    return &last.folder;
  }
  const char name[] = {'Q', 'E', 'L', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '='};
  for (std::size_t place = 0; environ != nullptr && environ[place] != nullptr; ++place) {
    const char* entry = environ[place];
    if (std::strncmp(entry, name, sizeof name) != 0) continue;
    const char* value = entry + sizeof name;
    if (*value == '\0') return nullptr;
    last.drive = drive;
    last.array = environ;
    last.place = place;
    last.entry = entry;
    last.text = entry;
    last.folder = NormalisedHostPath(value);
    return &last.folder;
  }
  return nullptr;
}

}  // namespace

MappedPath::MappedPath(std::string_view drive_path) : drive_(drive_path) {
  if (drive_path.size() >= 2 && IsLetter(drive_path[0]) && drive_path[1] == ':') {
    spelled_ = SpelledHostPathOf(drive_path);
    if (const std::string* configured = ConfiguredFolder(UpperLetter(drive_path[0]))) {
      folder_size_ = *configured == "/" ? 0 : configured->size();
    }
  } else {
    // Relative to the current folder: its drive path is only known through the lookup.
    host_ = HostPathOf(drive_path);
    spelled_ = host_;
  }
}

const std::string& MappedPath::host() const {
  // The environment may have changed since the path was spelled: the spelling then stands.
  if (!host_) host_ = HostPathOf(drive_).value_or(*spelled_);
  return *host_;
}

bool MappedPath::Refresh() const {
  host_.reset();
  if (drive_.size() >= 2 && IsLetter(drive_[0]) && drive_[1] == ':' && spelled_) {
    // A drive named by its variable: the same folder, compared without spelling anew.
    if (const std::string* configured = ConfiguredFolder(UpperLetter(drive_[0]))) {
      const std::size_t size = *configured == "/" ? 0 : configured->size();
      return size == folder_size_ && spelled_->compare(0, size, *configured, 0, size) == 0;
    }
  }
  return folder_size_ == std::string::npos && SpelledHostPathOf(drive_) == spelled_;
}

const std::string* MappedPath::OtherCase() const {
  const std::string& looked_up = host();
  return looked_up != *spelled_ ? &looked_up : nullptr;
}

std::string Refusal(std::string_view) { return ""; }

std::optional<std::string> DriveFolder(char drive) {
  bool configured = false;
  auto folder = DriveFolderNoCreate(drive, &configured);
  // The folder made (or found) last time is not looked at again, so that mapping a path
  // costs no extra system call.
  static std::string ensured;
  if (folder && UpperLetter(drive) == 'C' && !configured && *folder != ensured) {
    struct stat st {};
    if (stat(folder->c_str(), &st) != 0) {
      // mkdir -p, one component at a time; failures show up later as missing files.
      std::string path;
      for (const auto& part : HostComponents(*folder)) {
        path += "/" + part;
        mkdir(path.c_str(), 0777);
      }
    }
    if (stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ensured = *folder;
  }
  return folder;
}

std::optional<std::string> HostPathOf(std::string_view drive_path) {
  // No host file name holds a NUL byte, and the system would take the name as ending there:
  // such a path names no file at all (rather than the file named by its first part).
  if (drive_path.find('\0') != std::string_view::npos) return std::nullopt;
  ParsedDrivePath parsed = ParseDrivePath(drive_path);
  if (parsed.drive == 0) {
    // Relative to the current directory (or, when rooted, to its drive's root): resolve
    // against the current directory's drive path so that ".." is counted from there.
    const std::string here = DrivePathOf(CurrentDirectory());
    std::string full = parsed.rooted ? here.substr(0, 2) + std::string(drive_path)
                                     : here + "\\" + std::string(drive_path);
    parsed = ParseDrivePath(full);
    if (parsed.drive == 0) return std::nullopt;
  }
  auto folder = DriveFolder(parsed.drive);
  if (!folder) return std::nullopt;
  bool exists = false;
  return Resolve(*folder, parsed.parts, parsed.parts.size(), exists);
}

std::optional<std::string> SpelledHostPathOf(std::string_view drive_path) {
  if (drive_path.size() < 2 || !IsLetter(drive_path[0]) || drive_path[1] != ':') {
    return std::nullopt;
  }
  // The system would take a name as ending at a NUL byte, and so name another file.
  if (drive_path.find('\0') != std::string_view::npos) return std::nullopt;
  const char letter = UpperLetter(drive_path[0]);
  std::string exact;
  if (const std::string* configured = ConfiguredFolder(letter)) {
    exact.reserve(configured->size() + drive_path.size());
    if (*configured != "/") exact = *configured;
  } else {
    auto folder = DriveFolder(letter);
    if (!folder) return std::nullopt;
    exact = *folder == "/" ? "" : std::move(*folder);
  }
  // The components as ParseDrivePath takes them, joined as Resolve spells the whole path
  // before it looks anything up.
  const std::size_t base = exact.size();
  const std::string_view rest = drive_path.substr(2);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(i, end - i);
    if (part == "..") {
      if (exact.size() > base) exact.resize(exact.rfind('/'));
    } else if (!part.empty() && part != ".") {
      exact += '/';
      exact += part;
    }
    i = end;
  }
  if (exact.empty()) exact = "/";
  return exact;
}

std::string DrivePathOf(std::string_view host_path) {
  const std::vector<std::string> parts = HostComponents(host_path);
  char best_drive = 0;
  std::size_t best_length = 0;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    auto folder = DriveFolderNoCreate(drive);
    if (!folder) continue;
    // Compare with the folder as configured and as the file system resolves it, so that a
    // path reported by the kernel (/proc/self/exe) matches a folder given through a link.
    std::vector<std::string> candidates{*folder};
    if (char* real = realpath(folder->c_str(), nullptr)) {
      candidates.emplace_back(real);
      std::free(real);
    }
    for (const auto& candidate : candidates) {
      const std::vector<std::string> root = HostComponents(candidate);
      if (root.size() > parts.size()) continue;
      if (!std::equal(root.begin(), root.end(), parts.begin())) continue;
      if (best_drive == 0 || root.size() > best_length) {
        best_drive = drive;
        best_length = root.size();
      }
    }
  }
  if (best_drive == 0) {
    best_drive = 'Z';
    best_length = 0;
  }
  std::string result{best_drive, ':'};
  if (best_length == parts.size()) return result + "\\";
  for (std::size_t i = best_length; i < parts.size(); ++i) result += "\\" + parts[i];
  return result;
}

}  // namespace qel::platform
