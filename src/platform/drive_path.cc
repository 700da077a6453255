// The pure part of drive paths, the same on every system.
#include "platform/drive_path.h"

namespace qel::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// A non-empty refusal means the drive is mapped but a name cannot stand, so the failure is
// kInvalid with that reason. Otherwise the failure is kUnmapped. os_error stays 0, so Text shows
// the detail.
Failure MappedPath::NoHostPath(std::string_view step) const {
  if (!refusal_.empty()) return Failure{FailureKind::kInvalid, std::string(step), drive_, 0, refusal_};
  return Failure{FailureKind::kUnmapped, std::string(step), drive_, 0,
                 "its drive is not mapped to a host folder"};
}

bool IsAbsoluteDrivePath(std::string_view path) {
  // Worked cases: "D:" and "c:/x" name their drive; "C:x" and "my:file" do not.
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':' &&
         (path.size() == 2 || IsSeparator(path[2]));
}

ParsedDrivePath ParseDrivePath(std::string_view drive_path) {
  ParsedDrivePath parsed;
  std::string_view rest = drive_path;
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':') {
    // The letter is upper-cased, so "c:" and "C:" parse alike.
    parsed.drive = UpperLetter(rest[0]);
    rest.remove_prefix(2);
  }
  // rooted is judged after the drive letter is removed, so "C:\x" is rooted and "C:x" is not.
  parsed.rooted = !rest.empty() && IsSeparator(rest.front());
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    // Runs of separators leave empty parts, and these are skipped.
    if (end > i) {
      std::string_view part = rest.substr(i, end - i);
      if (part == "..") {
        // ".." at the root is dropped: "C:\..\x" gives parts {"x"}.
        if (!parsed.parts.empty()) parsed.parts.pop_back();
      } else if (part != ".") {
        parsed.parts.emplace_back(part);
      }
    }
    i = end;
  }
  return parsed;
}

}  // namespace qel::platform
