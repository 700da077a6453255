#include "support/program_window.h"

#include <windows.h>

#include <string_view>

#include "platform/win32/win32_ui.h"

namespace qel::testing {
namespace {

struct Search {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<Search*>(search_address);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process_id) return TRUE;
  wchar_t window_class[64] = {};
  GetClassNameW(window, window_class, 64);
  if (std::wstring_view(window_class) != platform::kWindowClass) return TRUE;  // a message box
  search->found = window;
  return FALSE;
}

// The program's own top-level window (not a message box of it); nullptr when it has none (yet).
HWND WindowOf(int process_id) {
  Search search{static_cast<DWORD>(process_id), nullptr};
  EnumWindows(&FindWindowOf, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The end of the session as the system announces it to each program: the question, then the
// end. The program may end while handling the end, so neither waits long for an answer.
bool EndSession(int process_id) {
  HWND window = WindowOf(process_id);
  if (window == nullptr) return false;
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                      &answer);
  SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                      &answer);
  return true;
}

}  // namespace

const char* const kProgramFileName = "qel-project-manager.exe";

// The window is shown on the display of the tests (DISPLAY, under Wine), as a person starts the
// program: without a window style from the family.
std::map<std::string, std::optional<std::string>> WindowEnvironment(const std::string&) {
  return {{"QEL_WINDOW_STYLE", std::nullopt}};
}

bool RequestClose(int process_id) {
  HWND window = WindowOf(process_id);
  return window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0);
}

std::vector<CloseRequestWay> CloseRequestWays() {
  return {{"WM_CLOSE", &RequestClose}, {"end of session", &EndSession}};
}

}  // namespace qel::testing
