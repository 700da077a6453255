// Drive paths on Windows: they are the system's own paths.
//
// "C:\FileLoc" is the file C:\FileLoc. The one map kept here is a seam for tests and for
// moving a family elsewhere: QEL_DRIVE_X, when set, names the folder that drive X: stands for
// (the tests give each case a folder of its own as C:, since all of them share one machine,
// or under Wine one prefix). A person's machine sets none, and every drive is itself.
//
// Names match without regard to letter case because the file system does; nothing is looked
// up. What the system would read otherwise than written is refused (Refusal) rather than
// handed on: a name ending in a dot or a blank, a stream ("x:y"), a device name.
#include <cwctype>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/win32/win32.h"

namespace qel::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A host path split into its root ("C:" or "\\server\share") and normalised names.
struct HostParts {
  std::string root;
  std::vector<std::string> parts;
};

std::string CurrentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(size, L'\0');
  size = GetCurrentDirectoryW(size, buffer.data());
  buffer.resize(size);
  return win32::Narrow(buffer);
}

// Splits the names of text at separators, dropping "." and empty names; ".." never climbs
// above the root.
void AppendNames(std::string_view text, std::vector<std::string>& parts) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    if (end > i) {
      const std::string_view part = text.substr(i, end - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.emplace_back(part);
      }
    }
    i = end;
  }
}

// The parts of a host path ("C:\x", "\\server\share\x", "\\?\C:\x"); a relative one is first
// made absolute against the current folder.
HostParts SplitHost(std::string_view host) {
  std::string text(host);
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) {
    text = "\\\\" + text.substr(8);
  } else if (text.rfind("\\\\?\\", 0) == 0) {
    text = text.substr(4);
  }
  HostParts split;
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') {
    split.root = std::string{UpperLetter(text[0]), ':'};
    AppendNames(std::string_view(text).substr(2), split.parts);
    return split;
  }
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    std::vector<std::string> names;
    AppendNames(std::string_view(text).substr(2), names);
    split.root = "\\";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i < 2) {
        split.root += "\\" + names[i];
      } else {
        split.parts.push_back(names[i]);
      }
    }
    return split;
  }
  const std::string here = CurrentDirectory();
  if (here.size() < 2 || (here[1] != ':' && !IsSeparator(here[0]))) return split;
  if (!text.empty() && IsSeparator(text[0])) return SplitHost(here.substr(0, 2) + text);
  return SplitHost(here + "\\" + text);
}

std::string JoinHost(const std::string& root, const std::vector<std::string>& parts,
                     std::size_t from = 0) {
  if (parts.size() <= from) return root + "\\";
  std::string path = root;
  for (std::size_t i = from; i < parts.size(); ++i) path += "\\" + parts[i];
  return path;
}

// The folder drive (upper case) stands for by QEL_DRIVE_<drive>; nullopt when not set.
std::optional<HostParts> ConfiguredFolder(char drive) {
  const std::optional<std::string> value =
      win32::EnvironmentValue(std::string("QEL_DRIVE_") + drive);
  if (!value || value->empty()) return std::nullopt;
  HostParts folder = SplitHost(*value);
  if (folder.root.empty()) return std::nullopt;
  return folder;
}

bool SameName(const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); }

// Whether the path of `inner` lies in (or is) the folder `outer`.
bool Within(const HostParts& outer, const HostParts& inner) {
  if (!SameName(outer.root, inner.root) || outer.parts.size() > inner.parts.size()) return false;
  for (std::size_t i = 0; i < outer.parts.size(); ++i) {
    if (!SameName(outer.parts[i], inner.parts[i])) return false;
  }
  return true;
}

bool IsDeviceName(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  const std::string upper = ToUpper(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
      upper == "CONIN$" || upper == "CONOUT$") {
    return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

std::string NameRefusal(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      const std::string shown = byte < 32 ? "a control character" : std::string("\"") + c + "\"";
      return "the name \"" + name + "\" holds " + shown +
             ", which Windows does not allow in a file name";
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    return "the name \"" + name +
           "\" ends in a dot or a blank, which Windows would drop (and so reach another file)";
  }
  if (IsDeviceName(name)) {
    return "the name \"" + name + "\" is a device name on Windows, not a file";
  }
  return "";
}

// The host path of a drive path, or nullopt with *refusal saying why a name cannot stand (it
// stays "" when the drive is unmapped).
std::optional<std::string> Map(std::string_view drive_path, std::string* refusal) {
  if (drive_path.find('\0') != std::string_view::npos) return std::nullopt;
  ParsedDrivePath parsed = ParseDrivePath(drive_path);
  if (parsed.drive == 0) {
    // Relative to the current folder (or, when rooted, to its drive's root), counted from the
    // current folder's drive path so that ".." stops at the drive's root.
    const std::string here = DrivePathOf(CurrentDirectory());
    if (here.size() < 2 || here[1] != ':') return std::nullopt;
    const std::string full = parsed.rooted ? here.substr(0, 2) + std::string(drive_path)
                                           : here + "\\" + std::string(drive_path);
    parsed = ParseDrivePath(full);
    if (parsed.drive == 0) return std::nullopt;
  }
  for (const std::string& part : parsed.parts) {
    const std::string why = NameRefusal(part);
    if (!why.empty()) {
      if (refusal != nullptr) *refusal = why;
      return std::nullopt;
    }
  }
  const std::optional<std::string> folder = DriveFolder(parsed.drive);
  if (!folder) return std::nullopt;
  const HostParts root = SplitHost(*folder);
  std::vector<std::string> parts = root.parts;
  parts.insert(parts.end(), parsed.parts.begin(), parsed.parts.end());
  return JoinHost(root.root, parts);
}

}  // namespace

// Spelling a path asks the system nothing for a drive that QEL_DRIVE_<letter> names (the
// process's environment is read in place); an unset drive's letter is checked against the
// system's drives. A path without a drive letter is spelled against the current folder.
MappedPath::MappedPath(std::string_view drive_path) : drive_(drive_path) {
  spelled_ = Map(drive_path, &refusal_);
}

// Names match without regard to letter case on Windows: the file system finds a name in any
// case, so the path as spelled is the host path, and there is no other case to try.
const std::string& MappedPath::host() const {
  if (!host_) host_ = *spelled_;
  return *host_;
}

const std::string* MappedPath::OtherCase() const { return nullptr; }

bool MappedPath::Refresh() const {
  host_.reset();
  // A path without a drive letter depends on the current folder: it is made again.
  if (drive_.size() < 2 || !IsLetter(drive_[0]) || drive_[1] != ':') return false;
  std::string refusal;
  return Map(drive_, &refusal) == spelled_;
}

std::string Refusal(std::string_view drive_path) {
  if (drive_path.find('\0') != std::string_view::npos) return "";
  for (const std::string& part : ParseDrivePath(drive_path).parts) {
    std::string why = NameRefusal(part);
    if (!why.empty()) return why;
  }
  return "";
}

std::optional<std::string> DriveFolder(char drive) {
  if (!IsLetter(drive)) return std::nullopt;
  drive = UpperLetter(drive);
  if (const std::optional<HostParts> folder = ConfiguredFolder(drive)) {
    return JoinHost(folder->root, folder->parts);
  }
  if ((GetLogicalDrives() & (DWORD{1} << (drive - 'A'))) == 0) return std::nullopt;
  return std::string{drive, ':', '\\'};
}

std::optional<std::string> HostPathOf(std::string_view drive_path) { return Map(drive_path, nullptr); }

std::optional<std::string> SpelledHostPathOf(std::string_view drive_path) {
  if (drive_path.size() < 2 || !IsLetter(drive_path[0]) || drive_path[1] != ':') {
    return std::nullopt;
  }
  return Map(drive_path, nullptr);
}

namespace win32 {

std::optional<std::string> DrivePathWithinMap(std::string_view host_path) {
  const HostParts host = SplitHost(host_path);
  char best_drive = 0;
  std::size_t best_length = 0;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    const std::optional<HostParts> folder = ConfiguredFolder(drive);
    if (!folder || !Within(*folder, host)) continue;
    if (best_drive == 0 || folder->parts.size() > best_length) {
      best_drive = drive;
      best_length = folder->parts.size();
    }
  }
  if (best_drive == 0) return std::nullopt;
  return JoinHost(std::string{best_drive, ':'}, host.parts, best_length);
}

}  // namespace win32

std::string DrivePathOf(std::string_view host_path) {
  if (std::optional<std::string> mapped = win32::DrivePathWithinMap(host_path)) return *mapped;
  const HostParts host = SplitHost(host_path);
  if (host.root.empty()) return std::string(host_path);
  return JoinHost(host.root, host.parts);
}

}  // namespace qel::platform
