// The program's window on Qt 6 Widgets: the platform's UserInterface for a real window.
//
// One top-level window whose client area starts at 312 x 213 pixels, holding one list,
// `FileList`, at 32, 24, sized 217 x 97, which keeps its place and size when the window is
// resized; no menus, no buttons. The list shows the names the scan hands it (ShowFileList).
//
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY set), and when the display named
// cannot be reached, the application runs on Qt's offscreen platform: the same window, never
// seen; the warning box then goes to stderr, as nobody could press its OK button. Whether a
// display can be reached is found out by Qt itself: its platforms are tried in order (X11,
// Wayland, then offscreen), and the first one that starts serves. headless_reason() says
// why there is no window, for the line the program prints.
//
// Qt's own messages (a missing XDG_RUNTIME_DIR, a display that cannot be reached, ...) are
// held back from stderr: they are printed, the last ones before it, only when Qt reports a
// failure (a critical or fatal message), and as they come with QEL_LOG=qt. Should no
// platform start at all, not even the offscreen one, the program ends with one line and
// status kNoPlatformExit instead of Qt's abort.
//
// Close requests are the window's close button and, once InstallCloseSignals ran, the close
// signals (close_requests.h). Either one calls the close handler when events are processed
// (ProcessEvents, RunUntilClosed, a modal warning box).
//
// The environment variable QEL_WINDOW_STYLE=6 (set by the family for a program it starts)
// shows the window minimized without taking the focus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qel::platform {

// The exit status when Qt can start no platform at all, not even the offscreen one.
inline constexpr int kNoPlatformExit = 3;

class QtUi : public UserInterface {
 public:
  // Creates the Qt application (argc and argv must outlive this object) and the window,
  // not yet shown.
  QtUi(int& argc, char** argv);
  ~QtUi() override;
  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

  void SetCaption(const std::string& caption) override;
  void Show() override;
  void ProcessEvents() override;
  void RunUntilClosed() override;
  void SetCloseHandler(std::function<void()> handler) override;
  [[noreturn]] void EndProcess() override;
  void ShowFileList(const std::string& directory, std::vector<std::string> names) override;
  void ShowWarning(const std::string& title, const std::string& text) override;

  // Whether the application runs on the offscreen platform.
  bool offscreen() const;
  // Why it runs without a window, in words for a person: "no display (neither DISPLAY nor
  // WAYLAND_DISPLAY is set)", "the display cannot be reached (DISPLAY=:97)"; "" when it has a
  // window.
  const std::string& headless_reason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::platform
