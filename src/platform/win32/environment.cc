// The environment on Windows: GetEnvironmentVariableW and GetModuleFileNameW.
#include "platform/environment.h"

#include <stdlib.h>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/environment_test_helper.h"
#include "platform/win32/win32.h"

namespace qel::platform {
namespace {

std::string& ExecutableOverride() {
  static std::string path;
  return path;
}

// The host path of the running program file.
std::string ExecutableHostPath() {
  if (!ExecutableOverride().empty()) return ExecutableOverride();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (std::optional<std::string> exact = win32::NarrowExact(buffer)) return *exact;
  // A folder whose name the code page cannot spell: its short (8.3) name can be.
  std::wstring short_name(buffer.size() + 1, L'\0');
  const DWORD n =
      GetShortPathNameW(buffer.c_str(), short_name.data(), static_cast<DWORD>(short_name.size()));
  if (n > 0 && n < short_name.size()) {
    short_name.resize(n);
    if (std::optional<std::string> exact = win32::NarrowExact(short_name)) return *exact;
  }
  return win32::Narrow(buffer);
}

// Whether text is an absolute host path ("C:\x", "\\server\x").
bool IsAbsoluteHostPath(const std::string& text) {
  if (text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) return true;
  return text.size() >= 2 && (text[0] == '\\' || text[0] == '/') &&
         (text[1] == '\\' || text[1] == '/');
}

}  // namespace

namespace win32 {

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const std::optional<std::wstring> wide_name = Wide(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);
  }
}

}  // namespace win32

std::string EnvironmentVariable(const std::string& name) {
  const std::optional<std::string> value = win32::EnvironmentValue(name);
  if (!value) return "";
  // A path inside the folder a drive stands for (QEL_DRIVE_X) is said by that drive's path;
  // every other value, drive paths included, is used as it is.
  if (IsAbsoluteHostPath(*value)) {
    if (std::optional<std::string> drive_path = win32::DrivePathWithinMap(*value)) {
      return *drive_path;
    }
  }
  return *value;
}

std::string FolderVariable(const std::string& name) {
  const std::optional<std::string> value = win32::EnvironmentValue(name);
  if (!value) return "";
  const std::string folder = Trim(*value);
  if (folder.empty()) return "";
  // A path inside the folder a drive stands for (QEL_DRIVE_X) is said by that drive's path.
  if (IsAbsoluteHostPath(folder)) {
    if (std::optional<std::string> drive_path = win32::DrivePathWithinMap(folder)) {
      return *drive_path;
    }
  }
  if (IsAbsoluteDrivePath(folder)) return folder;
  // "C:tmp": the folder tmp of drive C:'s current folder to the system; the family has no
  // current folder per drive, so this is "C:\tmp", as on every system.
  if (ParseDrivePath(folder).drive != 0) return folder.substr(0, 2) + "\\" + folder.substr(2);
  // A relative path is taken from the current folder, here and now, so that the folder
  // recorded does not depend on where the next program starts.
  return DrivePathOf(folder);
}

std::string UserTemporaryFolder() {
  // The system's folder for the user's temporary files (LOCALAPPDATA\Temp, where TEMP points
  // in a session); "C:\Temp" only where the system names no folder of the user's own.
  const std::optional<std::string> local = win32::EnvironmentValue("LOCALAPPDATA");
  if (!local || Trim(*local).empty() || !IsAbsoluteHostPath(Trim(*local))) return "C:\\Temp";
  std::string folder = Trim(*local);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  folder += "\\Temp";
  if (std::optional<std::string> drive_path = win32::DrivePathWithinMap(folder)) return *drive_path;
  return folder;
}

Status MakeUserTemporaryFolder() {
  constexpr std::string_view kStep = "cannot make the temporary folder";
  const std::string folder = UserTemporaryFolder();
  const MappedPath mapped(folder);
  if (!mapped.mapped()) return mapped.NoHostPath(kStep);
  const std::optional<std::wstring> wide = win32::SystemPath(mapped.host());
  if (!wide) return win32::FailureOf(kStep, folder, ERROR_INVALID_NAME);
  if (GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Made for the user alone from the start, so that no other account can ever enter it.
    win32::PrivateSecurity security;
    if (!CreateDirectoryW(wide->c_str(), security.attributes()) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return win32::FailureOf(kStep, folder, GetLastError());
    }
  }
  // An existing folder is kept as it is; anything else with its name fails.
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::FailureOf(kStep, folder, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return win32::FailureOf(kStep, folder, ERROR_DIRECTORY);
  }
  return {};
}

std::string ExecutableDirectory() {
  const std::string exe = ExecutableHostPath();
  const std::size_t slash = exe.find_last_of("\\/");
  if (slash == std::string::npos) return DrivePathOf(".");
  return DrivePathOf(exe.substr(0, slash + 1));
}

std::string ExecutableName() {
  const std::string exe = ExecutableHostPath();
  const std::size_t slash = exe.find_last_of("\\/");
  std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void SetExecutablePathForTesting(const std::string& host_path) { ExecutableOverride() = host_path; }

void SetEnvironmentVariableForTesting(const std::string& name,
                                      const std::optional<std::string>& value) {
  // The C runtime's copy (std::getenv) and the system's (GetEnvironmentVariableW, and what a
  // started program inherits) both change.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  const std::optional<std::wstring> wide_name = win32::Wide(name);
  if (!wide_name) return;
  const std::optional<std::wstring> wide_value = value ? win32::Wide(*value) : std::nullopt;
  SetEnvironmentVariableW(wide_name->c_str(), wide_value ? wide_value->c_str() : nullptr);
}

bool LogTopicEnabled(std::string_view topic) {
  const std::optional<std::string> value = win32::EnvironmentValue("QEL_LOG");
  if (!value || Trim(topic).empty()) return false;
  std::string_view list = *value;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string item = Trim(list.substr(0, comma));
    if (EqualsIgnoreCase(item, "all") || EqualsIgnoreCase(item, Trim(topic))) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace qel::platform
