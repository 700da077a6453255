// The user interface the program needs: one window with a caption and a file list, pending
// event processing, a modal warning box, and ending the process.
//
// The rest of the program reaches it through CurrentUi(). The default is HeadlessUi (no
// window at all); the program installs the Qt window (src/window) at start-up, and tests
// install fakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel::platform {

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  // Makes the window visible without waiting for it to close.
  virtual void Show() = 0;
  // Handles every pending event and returns. A close request (the window's close button,
  // or SIGINT, SIGTERM or SIGHUP once InstallCloseSignals ran) calls the close handler from
  // here; the handler normally ends the process.
  virtual void ProcessEvents() = 0;
  // Blocks, processing events, until the process ends (through the close handler).
  virtual void RunUntilClosed() = 0;
  // The code to run on a close request.
  virtual void SetCloseHandler(std::function<void()> handler) = 0;
  // Ends the process at once: no further code of the program runs. (In a sanitized build the
  // leak check runs first, and leaks end the process with status 23: see leak_check.h.)
  [[noreturn]] virtual void EndProcess() = 0;

  // The file list. SetFileListDirectory makes it show the names of dir (a drive path) as
  // ListFiles gives them, and fails (leaving it as it was) when dir cannot be listed.
  virtual bool SetFileListDirectory(const std::string& dir) = 0;
  // The directory being listed, without a trailing "\" unless it is a drive root.
  virtual std::string FileListDirectory() = 0;
  virtual int FileListCount() = 0;
  virtual std::string FileListName(int index) = 0;

  // A modal warning box with one OK button; returns when the user has pressed OK.
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;
};

// No window: ProcessEvents only delivers close requests from signals; the warning box prints
// its title and text on stderr and returns at once; the file list lives in memory.
class HeadlessUi : public UserInterface {
 public:
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void Show() override {}
  void ProcessEvents() override;
  void RunUntilClosed() override;
  void SetCloseHandler(std::function<void()> handler) override { close_ = std::move(handler); }
  [[noreturn]] void EndProcess() override;
  bool SetFileListDirectory(const std::string& dir) override;
  std::string FileListDirectory() override { return directory_; }
  int FileListCount() override { return static_cast<int>(names_.size()); }
  std::string FileListName(int index) override;
  void ShowWarning(const std::string& title, const std::string& text) override;

  const std::string& caption() const { return caption_; }

 protected:
  std::function<void()> close_;

 private:
  std::string caption_;
  std::string directory_;
  std::vector<std::string> names_;
};

// The interface in force; HeadlessUi until SetCurrentUi installs another.
UserInterface& CurrentUi();
// Installs ui (not owned; nullptr restores the headless default).
void SetCurrentUi(UserInterface* ui);

// Turns SIGINT, SIGTERM and SIGHUP into close requests, delivered by the next ProcessEvents
// (or at once inside RunUntilClosed).
void InstallCloseSignals();
// Whether a close signal arrived and was not yet taken; TakeCloseRequest clears it.
bool CloseRequested();
bool TakeCloseRequest();
// A descriptor that becomes readable when a close signal arrives (for an event loop to
// watch); -1 before InstallCloseSignals.
int CloseSignalDescriptor();

// The file list's directory form: without a trailing "\" unless a drive root ("C:\").
std::string ListDirectoryForm(const std::string& dir);

}  // namespace qel::platform
