// Started by the process tests on Windows. Writes "<its own file name>.marker" into the folder
// named by QEL_TEST_MARKER_DIR, describing how it was started:
//   style=<QEL_WINDOW_STYLE>  show=<the show state it was given, or "none">
//   std_handles=none|some  inherited=0|1  argc=<n>
// "inherited" tells whether the handle whose value QEL_TEST_INHERITABLE_HANDLE holds (a file
// named "inheritable-probe" that the test opened inheritable) reached this process. The marker
// is written under a temporary name and renamed, so it appears complete.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

bool Inherited() {
  const std::wstring value = Variable(L"QEL_TEST_INHERITABLE_HANDLE");
  if (value.empty()) return false;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) return false;
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  const std::wstring name(path, n < MAX_PATH * 4 ? n : 0);
  const std::wstring probe = L"inheritable-probe";
  return name.size() >= probe.size() && name.compare(name.size() - probe.size(), probe.size(), probe) == 0;
}

bool HasHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

int main() {
  const std::wstring dir = Variable(L"QEL_TEST_MARKER_DIR");
  if (dir.empty()) return 2;
  wchar_t module[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH * 4);
  std::wstring self(module, length);
  self = self.substr(self.find_last_of(L"\\/") + 1);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const std::wstring style = Variable(L"QEL_WINDOW_STYLE");
  std::string text = "style=" + (style.empty() ? std::string("(unset)") : std::string(style.begin(), style.end())) + "\n";
  text += "show=" +
          ((startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? std::to_string(startup.wShowWindow)
                                                         : std::string("none")) +
          "\n";
  const bool any_std = HasHandle(STD_INPUT_HANDLE) || HasHandle(STD_OUTPUT_HANDLE) || HasHandle(STD_ERROR_HANDLE);
  text += std::string("std_handles=") + (any_std ? "some" : "none") + "\n";
  text += std::string("inherited=") + (Inherited() ? "1" : "0") + "\n";
  text += "argc=" + std::to_string(__argc) + "\n";

  const std::wstring marker = dir + L"\\" + self + L".marker";
  const std::wstring temp = marker + L".part";
  const HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
  return MoveFileExW(temp.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
