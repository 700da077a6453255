// The user interface the program needs: one window with a caption and a file list, pending
// event processing, a modal warning box, and ending the process.
//
// The rest of the program reaches it through CurrentUi(). The default is HeadlessUi (no
// window at all); the program installs the Qt window (platform/qt) at start-up, and tests
// install fakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qel::platform {

// What the file list shows: the names of one folder, in the order the scan listed them, and
// the folder in the list's form (ListDirectoryForm). The one model of every window.
class FileListModel {
 public:
  void Show(const std::string& directory, std::vector<std::string> names);
  // The folder being shown, without a trailing "\" unless it is a drive root; "" at first.
  const std::string& directory() const { return directory_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::string directory_;
  std::vector<std::string> names_;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  // Makes the window visible without waiting for it to close.
  virtual void Show() = 0;
  // Handles every pending event and returns. A close request (the window's close button, or
  // one of close_requests.h) calls the close handler from here; the handler normally ends
  // the process.
  virtual void ProcessEvents() = 0;
  // Blocks, processing events, until the process ends (through the close handler).
  virtual void RunUntilClosed() = 0;
  // The code to run on a close request.
  virtual void SetCloseHandler(std::function<void()> handler) = 0;
  // Ends the process at once: no further code of the program runs. (In a sanitized build the
  // leak check runs first, and leaks end the process with status 23: see leak_check.h.)
  [[noreturn]] virtual void EndProcess() = 0;

  // Shows the names of directory, as the scan listed them, in the file list.
  virtual void ShowFileList(const std::string& directory, std::vector<std::string> names) {
    file_list_.Show(directory, std::move(names));
  }
  const FileListModel& file_list() const { return file_list_; }

  // A modal warning box with one OK button; returns when the user has pressed OK.
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;

 private:
  FileListModel file_list_;
};

// No window: ProcessEvents only delivers close requests; the warning box prints its title and
// text on stderr and returns at once.
class HeadlessUi : public UserInterface {
 public:
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void Show() override {}
  void ProcessEvents() override;
  void RunUntilClosed() override;
  void SetCloseHandler(std::function<void()> handler) override { close_ = std::move(handler); }
  [[noreturn]] void EndProcess() override;
  void ShowWarning(const std::string& title, const std::string& text) override;

  const std::string& caption() const { return caption_; }

 protected:
  std::function<void()> close_;

 private:
  std::string caption_;
};

// The interface in force; HeadlessUi until SetCurrentUi installs another.
UserInterface& CurrentUi();
// Installs ui (not owned; nullptr restores the headless default).
void SetCurrentUi(UserInterface* ui);

// The file list's directory form: without a trailing "\" unless a drive root ("C:\").
std::string ListDirectoryForm(const std::string& dir);

}  // namespace qel::platform
