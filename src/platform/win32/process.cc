// Starting programs on Windows: CreateProcessW with the recorded path as the program, never
// through a command interpreter.
#include "platform/process.h"

#include <vector>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/process_test_helper.h"
#include "platform/win32/command_line.h"
#include "platform/win32/win32.h"

namespace qel::platform {
namespace {

using win32::AppendQuoted;

// The starter of the test seam (process_test_helper.h); empty in the programs.
ProgramStarter& TestStarter() {
  static ProgramStarter starter;
  return starter;
}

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

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the entries given (replacing ours of the same names, whose letter case
// does not matter on Windows), as a block for CreateProcessW; nullopt when an entry is no
// text of the code page.
std::optional<std::wstring> EnvironmentBlock(const std::vector<EnvironmentEntry>& entries) {
  std::vector<std::pair<std::wstring, std::wstring>> given;
  for (const EnvironmentEntry& entry : entries) {
    const std::optional<std::wstring> name = win32::Wide(entry.name);
    const std::optional<std::wstring> value = win32::Wide(entry.value);
    if (!name || !value) return std::nullopt;
    given.emplace_back(*name, *value);
  }
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0';) {
      const std::wstring text(entry);
      entry += text.size() + 1;
      // "=C:=C:\x" entries (the current folder of each drive) have no name of their own.
      const std::wstring name = text.substr(0, text.find(L'=', 1));
      bool replaced = false;
      for (const auto& [ours, value] : given) replaced |= SameName(name, ours);
      if (replaced) continue;
      block += text;
      block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : given) {
    block += name + L"=" + value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Whether the program file is one CreateProcessW would hand to the command interpreter.
bool IsBatchFile(const std::string& path) {
  return EndsWith(path, ".BAT") || EndsWith(path, ".CMD");
}

Failure BatchFileRefused(std::string_view step, const std::string& path) {
  return Failure{FailureKind::kAccess, std::string(step), path, 0,
                 "a batch file is not started (it would run in the command interpreter)"};
}

// The program a name without a folder stands for, along PATH (SearchPathW, which tries ".exe"
// too); the name itself when there is none.
std::wstring ProgramAlongPath(const std::wstring& name) {
  std::wstring found(32768, L'\0');
  const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                              found.data(), nullptr);
  if (n == 0 || n >= found.size()) return name;
  found.resize(n);
  return found;
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessRunning(int process_id) {
  if (process_id <= 0) return false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                     static_cast<DWORD>(process_id));
  if (process == nullptr) {
    // Access denied: it runs, as another user's process.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::string TextEditor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const std::optional<std::string> value = win32::EnvironmentValue(variable);
    if (value && !value->empty()) return *value;
  }
  return "notepad";
}

Result<int> RunProgramAndWait(std::string_view program_in,
                              const std::vector<std::string>& arguments) {
  constexpr std::string_view kStep = "cannot start";
  const std::string program(program_in);
  if (program.empty()) return win32::FailureOf(kStep, program, ERROR_FILE_NOT_FOUND);
  const std::optional<std::wstring> wide = win32::Wide(program);
  if (!wide) return win32::FailureOf(kStep, program, ERROR_INVALID_NAME);
  const std::wstring application =
      program.find_first_of("\\/") == std::string::npos ? ProgramAlongPath(*wide) : *wide;
  if (IsBatchFile(win32::Narrow(application))) return BatchFileRefused(kStep, program);
  std::wstring command_line;
  AppendQuoted(command_line, application);
  for (const std::string& argument : arguments) {
    const std::optional<std::wstring> text = win32::Wide(argument);
    if (!text) return win32::FailureOf(kStep, program, ERROR_INVALID_PARAMETER);
    command_line += L' ';
    AppendQuoted(command_line, *text);
  }
  // A console program shares our console (so a person can work with it); it inherits no
  // handle of ours.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // While it runs, Ctrl-C is its own: we ignore it until it has ended.
  SetConsoleCtrlHandler(nullptr, TRUE);
  const BOOL created =
      CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                     CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started);
  const DWORD create_error = GetLastError();
  int status = -1;
  if (created) {
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    status = static_cast<int>(code);
  }
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!created) return win32::FailureOf(kStep, program, create_error);
  return status;
}

void SetProgramStarterForTesting(ProgramStarter starter) { TestStarter() = std::move(starter); }

MappedPath ProgramFile(const MappedPath& program) {
  const std::string& drive_path = program.drive();
  if (program.mapped() && !NameExists(program.host()) && EndsWith(drive_path, ".EXE")) {
    MappedPath bare(std::string_view(drive_path).substr(0, drive_path.size() - 4));
    if (bare.mapped() && NameExists(bare.host())) return bare;
  }
  return program;
}

bool IsOwnProgramFile(const MappedPath& path) {
  if (!path.mapped()) return false;
  std::wstring own(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  if (n == 0 || n >= own.size()) return false;
  own.resize(n);
  const std::optional<std::wstring> other = win32::SystemPath(path.host());
  if (!other) return false;
  // The same file: the same volume and file index, whatever names lead to it.
  const auto identity = [](const std::wstring& name) -> std::optional<std::uint64_t> {
    win32::Handle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return (static_cast<std::uint64_t>(info.dwVolumeSerialNumber) << 48) ^
           (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) ^ info.nFileIndexLow;
  };
  const std::optional<std::uint64_t> a = identity(own);
  const std::optional<std::uint64_t> b = identity(*other);
  return a && b && *a == *b;
}

Status StartProgram(const MappedPath& named, int window_style,
                    const std::vector<EnvironmentEntry>& extra) {
  if (TestStarter()) return TestStarter()(named, window_style, extra);
  constexpr std::string_view kStep = "cannot start";
  if (!named.mapped()) return named.NoHostPath(kStep);
  const MappedPath program = ProgramFile(named);
  const std::string& drive_path = named.drive();
  const std::string& host = program.host();
  // CreateProcessW hands a batch file to the command interpreter on its own: never done.
  if (IsBatchFile(host)) return BatchFileRefused(kStep, drive_path);
  const std::optional<std::wstring> application = win32::Wide(host);
  if (!application) return win32::FailureOf(kStep, drive_path, ERROR_INVALID_NAME);
  // The command line holds the program's path alone, quoted, as its first argument.
  std::wstring command_line = L"\"" + *application + L"\"";
  std::vector<EnvironmentEntry> entries{{kWindowStyleVariable, std::to_string(window_style)}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::optional<std::wstring> environment = EnvironmentBlock(entries);
  if (!environment) return win32::FailureOf(kStep, drive_path, ERROR_INVALID_PARAMETER);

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
                      environment->data(), nullptr, &startup, &started)) {
    return win32::FailureOf(kStep, drive_path, GetLastError());
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

}  // namespace qel::platform
