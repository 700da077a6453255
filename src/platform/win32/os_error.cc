// The system's own words for its error codes (GetLastError), as FormatMessageW gives them.
#include "platform/os_error.h"

#include "platform/win32/win32.h"

namespace qel::platform {

std::string OsErrorText(int os_error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(os_error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // One line, without the full stop the system's messages end with.
  while (!wide.empty() &&
         (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  for (wchar_t& c : wide) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  if (wide.empty()) return "error " + std::to_string(os_error);
  return win32::Narrow(wide);
}

}  // namespace qel::platform
