#include "platform/win32/win32_ui.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/close_requests.h"
#include "platform/leak_check.h"
#include "platform/os_error.h"
#include "platform/win32/win32.h"
#include "platform/win32/window_close.h"
#include "platform/window_geometry.h"

namespace qel::platform {
namespace {

// The list's control id.
constexpr int kFileListId = 1;
// The program's icon in its resources (window/qel-project-manager.rc).
constexpr int kIconResource = 1;

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY |
                             LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;

// The show state of the window's first showing: the one the starter put into the start-up
// information (what WinMain receives as nCmdShow), else a normal showing.
int FirstShowState() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWNORMAL;
}

// The system's DPI (the program is DPI-aware, so this is the real one).
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return kBaseDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

std::wstring WideForDisplay(const std::string& text) {
  if (std::optional<std::wstring> wide = win32::Wide(text)) return *wide;
  std::wstring shown;  // not a text of the code page: its bytes as Latin-1, for the eye only
  for (const unsigned char c : text) shown += static_cast<wchar_t>(c);
  return shown;
}

}  // namespace

struct Win32Ui::Impl {
  HWND window = nullptr;
  HWND list = nullptr;
  HFONT font = nullptr;
  std::function<void()> close_handler;
  std::string headless_reason;
  // Inside ProcessEvents' own taking of messages, where a close handler may run at once.
  bool pumping = false;
  // While the warning box waits for its OK: a close request runs the handler at once, as
  // nothing else would take it until a person pressed OK.
  bool in_warning = false;

  void HandleCloseRequest() {
    if (close_handler) {
      close_handler();
    } else {
      std::fflush(nullptr);
      std::_Exit(LeakCheckBeforeEnd());
    }
  }

  // Handles every pending message, then a close request noted meanwhile; whether one was.
  bool Pump() {
    MSG message;
    pumping = true;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    pumping = false;
    if (!TakeCloseRequest()) return false;
    HandleCloseRequest();
    return true;
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_CLOSE:
        // Noted; the handler runs where events are processed (or a wait ends first).
        win32::NoteCloseRequest();
        if (impl != nullptr && impl->in_warning && TakeCloseRequest()) impl->HandleCloseRequest();
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wparam == FALSE) return 0;
        win32::NoteCloseRequest();
        // The session may end as soon as this returns: when the program is processing events
        // the shut-down runs here; in a wait, the wait ends and the shut-down follows at once.
        if (impl != nullptr && (impl->pumping || impl->in_warning) && TakeCloseRequest()) {
          impl->HandleCloseRequest();
        }
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  // Makes the window and its list; false (headless_reason set) when the system makes none.
  bool Make() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    if (window_class.hIcon == nullptr) window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0) {
      headless_reason = "the window class cannot be registered (" +
                        OsErrorText(static_cast<int>(GetLastError())) + ")";
      return false;
    }

    const int dpi = SystemDpi();
    RECT outer{0, 0, ScaleForDpi(kClientWidth, dpi), ScaleForDpi(kClientHeight, dpi)};
    AdjustWindowRectEx(&outer, kWindowStyle, FALSE, 0);
    window = CreateWindowExW(0, kWindowClass, L"", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                             instance, nullptr);
    if (window == nullptr) {
      headless_reason =
          "no window can be made (" + OsErrorText(static_cast<int>(GetLastError())) + ")";
      return false;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // No layout: the list keeps its place and size when the window is resized.
    list = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"LISTBOX", L"FileList", kListStyle, ScaleForDpi(kListLeft, dpi),
        ScaleForDpi(kListTop, dpi), ScaleForDpi(kListWidth, dpi), ScaleForDpi(kListHeight, dpi),
        window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFileListId)), instance, nullptr);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      font = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (list != nullptr && font != nullptr) {
      SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    win32::SetCloseRequestWindow(window);
    return true;
  }
};

Win32Ui::Win32Ui(int& /*argc*/, char** /*argv*/) : impl_(std::make_unique<Impl>()) {
  // The program's own lengths are scaled by the system's DPI (window_geometry.h), so the
  // system must not stretch the window's pixels again.
  SetProcessDPIAware();
  impl_->Make();
}

Win32Ui::~Win32Ui() {
  win32::SetCloseRequestWindow(nullptr);
  if (impl_->window != nullptr) DestroyWindow(impl_->window);
  if (impl_->font != nullptr) DeleteObject(impl_->font);
}

bool Win32Ui::offscreen() const { return impl_->window == nullptr; }

const std::string& Win32Ui::headless_reason() const { return impl_->headless_reason; }

void Win32Ui::SetCaption(const std::string& caption) {
  if (impl_->window == nullptr) return;
  SetWindowTextW(impl_->window, WideForDisplay(caption).c_str());
}

void Win32Ui::Show() {
  if (impl_->window == nullptr) return;
  ShowWindow(impl_->window, FirstShowState());
  UpdateWindow(impl_->window);
}

void Win32Ui::ProcessEvents() { impl_->Pump(); }

void Win32Ui::RunUntilClosed() {
  for (;;) {
    // The close handler normally ends the process; when it let the process live on, the
    // window is closed.
    if (impl_->Pump()) return;
    HANDLE request = win32::CloseRequestEvent();
    MsgWaitForMultipleObjectsEx(request != nullptr ? 1 : 0, &request, INFINITE, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

void Win32Ui::SetCloseHandler(std::function<void()> handler) {
  impl_->close_handler = std::move(handler);
}

void Win32Ui::EndProcess() {
  std::fflush(nullptr);
  std::_Exit(LeakCheckBeforeEnd());
}

void Win32Ui::ShowFileList(const std::string& directory, std::vector<std::string> names) {
  std::vector<std::wstring> items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back(WideForDisplay(name));
  UserInterface::ShowFileList(directory, std::move(names));
  HWND list = impl_->list;
  if (list == nullptr) return;
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  std::size_t characters = 0;
  for (const std::wstring& item : items) characters += item.size() + 1;
  SendMessageW(list, LB_INITSTORAGE, items.size(), characters * sizeof(wchar_t));
  for (const std::wstring& item : items) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void Win32Ui::ShowWarning(const std::string& title, const std::string& text) {
  if (impl_->window == nullptr) {
    // Nobody can press OK without a window: say it on stderr and go on.
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  HWND owner = IsWindowVisible(impl_->window) ? impl_->window : nullptr;
  impl_->in_warning = true;
  MessageBoxW(owner, WideForDisplay(text).c_str(), WideForDisplay(title).c_str(),
              MB_OK | MB_ICONWARNING);
  impl_->in_warning = false;
}

}  // namespace qel::platform
