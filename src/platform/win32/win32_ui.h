// The program's window on Windows, with the system's own window functions: the platform's
// UserInterface for a real window (the Linux one is platform/qt).
//
// One top-level window of the class kWindowClass whose client area starts at 312 x 213 pixels,
// holding one list box, `FileList`, at 32, 24, sized 217 x 97, which keeps its place and size when
// the window is resized; no menus, no buttons (window_geometry.h). At a system DPI above 96 these
// lengths scale with it; the program is DPI-aware, so the system does not stretch its pixels. The
// list shows the names the scan hands it (ShowFileList), in that order.
//
// The window first shows as the program was asked to by whoever started it (the show state of
// its start-up information, WinMain's nCmdShow): the family starts programs with window style
// 6, SW_SHOWMINNOACTIVE, minimized without taking the focus; a person's start shows it
// normally.
//
// Close requests are WM_CLOSE (the close button), the end of the session (WM_QUERYENDSESSION
// is answered yes, WM_ENDSESSION asks to close) and the console's requests (close_requests.h).
// The window procedure notes them; the close handler runs when events are processed
// (ProcessEvents, RunUntilClosed). A request that arrives during one of the program's waits
// ends the wait (window_close.h).
//
// The warning box is the system's modal MessageBox with the warning icon and one OK button; a
// close request while it waits for its OK runs the close handler at once (as the Qt window's
// modal box does).
//
// Fails: when the window cannot be made (no window station, no display under Wine), the
// program runs without one, as the Qt window does on its offscreen platform: offscreen() is
// true, headless_reason() says why, and the warning box goes to stderr.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qel::platform {

// The window class of the program's window (a UTF-16 text of the system's).
inline constexpr const wchar_t* kWindowClass = L"QEL Project Manager";

class Win32Ui : public UserInterface {
 public:
  // Makes the window, not yet shown. argc and argv are the program's (the system's own
  // command line serves the window; they are taken for the same calling sequence as QtUi).
  Win32Ui(int& argc, char** argv);
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  void SetCaption(const std::string& caption) override;
  void Show() override;
  void ProcessEvents() override;
  void RunUntilClosed() override;
  void SetCloseHandler(std::function<void()> handler) override;
  [[noreturn]] void EndProcess() override;
  void ShowFileList(const std::string& directory, std::vector<std::string> names) override;
  void ShowWarning(const std::string& title, const std::string& text) override;

  // Whether the program runs without a window (it could not be made).
  bool offscreen() const;
  // Why it runs without a window, in words for a person; "" when it has one.
  const std::string& headless_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::platform
