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
  const DWORD n = GetShortPathNameW(buffer.c_str(), short_name.data(),
                                    static_cast<DWORD>(short_name.size()));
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
