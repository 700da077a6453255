// The environment on a POSIX host.
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/environment_test_helper.h"

namespace qel::platform {
namespace {

std::string& ExecutableOverride() {
  static std::string path;
  return path;
}

// The host path of the running program file.
std::string ExecutableHostPath() {
  if (!ExecutableOverride().empty()) return ExecutableOverride();
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // A program file replaced while running reads "/path/name (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.size() > kDeleted.size() &&
      std::string_view(buffer).substr(buffer.size() - kDeleted.size()) == kDeleted) {
    buffer.resize(buffer.size() - kDeleted.size());
  }
  return buffer;
}

}  // namespace

std::string EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return "";
  if (value[0] == '/') return DrivePathOf(value);
  return value;
}

std::string ExecutableDirectory() {
  const std::string exe = ExecutableHostPath();
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return DrivePathOf(".");
  return DrivePathOf(slash == 0 ? "/" : exe.substr(0, slash));
}

std::string ExecutableName() {
  const std::string exe = ExecutableHostPath();
  const std::size_t slash = exe.rfind('/');
  std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void SetExecutablePathForTesting(const std::string& host_path) { ExecutableOverride() = host_path; }

void SetEnvironmentVariableForTesting(const std::string& name,
                                      const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

bool LogTopicEnabled(std::string_view topic) {
  const char* value = std::getenv("QEL_LOG");
  if (value == nullptr || Trim(topic).empty()) return false;
  std::string_view list = value;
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
