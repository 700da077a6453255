// Starting programs on Windows: CreateProcessW with the recorded path as the program.
#include "platform/process.h"

#include <vector>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/win32/win32.h"

namespace qel::platform {
namespace {

bool EndsWith(const std::string& path, std::string_view ending) {
  return path.size() >= ending.size() &&
         EqualsIgnoreCase(std::string_view(path).substr(path.size() - ending.size()), ending);
}

bool NameExists(const std::string& host) {
  const std::optional<std::wstring> wide = win32::SystemPath(host);
  return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The show state a window style of the family stands for (its values are Visual Basic's
// window styles, each one ShowWindow's state).
WORD ShowState(int window_style) {
  switch (window_style) {
    case 0:
      return SW_HIDE;
    case 2:
      return SW_SHOWMINIMIZED;
    case 3:
      return SW_SHOWMAXIMIZED;
    case 4:
      return SW_SHOWNOACTIVATE;
    case 6:
      return SW_SHOWMINNOACTIVE;
    default:
      return SW_SHOWNORMAL;
  }
}

// Our environment with QEL_WINDOW_STYLE set to window_style, as a block for CreateProcessW.
std::wstring EnvironmentBlock(int window_style) {
  std::wstring block;
  const std::wstring prefix = L"QEL_WINDOW_STYLE=";
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0';) {
      const std::wstring text(entry);
      entry += text.size() + 1;
      if (text.size() >= prefix.size() &&
          CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
        continue;
      }
      block += text;
      block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  block += prefix + std::to_wstring(window_style);
  block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

Status StartProgram(const MappedPath& program, int window_style) {
  constexpr std::string_view kStep = "cannot start";
  if (!program.mapped()) return program.NoHostPath(kStep);
  std::string host = program.host();
  const std::string& drive_path = program.drive();
  if (!NameExists(host) && EndsWith(drive_path, ".EXE")) {
    const MappedPath bare(drive_path.substr(0, drive_path.size() - 4));
    if (bare.mapped() && NameExists(bare.host())) host = bare.host();
  }
  // CreateProcessW hands a batch file to the command interpreter on its own: never done.
  if (EndsWith(host, ".BAT") || EndsWith(host, ".CMD")) {
    return Failure{FailureKind::kAccess, std::string(kStep), drive_path, 0,
                   "a batch file is not started (it would run in the command interpreter)"};
  }
  const std::optional<std::wstring> application = win32::Wide(host);
  if (!application) return win32::FailureOf(kStep, drive_path, ERROR_INVALID_NAME);
  // The command line holds the program's path alone, quoted, as its first argument.
  std::wstring command_line = L"\"" + *application + L"\"";
  std::wstring environment = EnvironmentBlock(window_style);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = ShowState(window_style);
  PROCESS_INFORMATION started{};
  // No handle of ours is inherited (standard handles included), and the program has no
  // console of ours: it runs on its own.
  if (!CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS |
                          CREATE_DEFAULT_ERROR_MODE,
                      environment.data(), nullptr, &startup, &started)) {
    return win32::FailureOf(kStep, drive_path, GetLastError());
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

}  // namespace qel::platform
