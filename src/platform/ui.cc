#include "platform/ui.h"

#include <cstdio>
#include <iostream>

#include "platform/close_requests.h"
#include "platform/leak_check.h"

namespace qel::platform {
namespace {

HeadlessUi& DefaultUi() {
  static HeadlessUi ui;
  return ui;
}

// The interface installed by SetCurrentUi; nullptr means the headless default.
UserInterface* current_ui = nullptr;

}  // namespace

void FileListModel::Show(const std::string& directory, std::vector<std::string> names) {
  directory_ = ListDirectoryForm(directory);
  names_ = std::move(names);
}

UserInterface& CurrentUi() { return current_ui != nullptr ? *current_ui : DefaultUi(); }

void SetCurrentUi(UserInterface* ui) { current_ui = ui; }

std::string ListDirectoryForm(const std::string& dir) {
  std::string form = dir;
  while (!form.empty() && (form.back() == '\\' || form.back() == '/')) form.pop_back();
  // A drive root keeps its separator: "C:\" (and "C:" becomes "C:\").
  if (form.size() == 2 && form[1] == ':') form += '\\';
  if (form.empty() && !dir.empty()) form = dir.substr(0, 1);
  return form;
}

void HeadlessUi::ProcessEvents() {
  if (!TakeCloseRequest()) return;
  if (close_) {
    close_();
  } else {
    EndProcess();
  }
}

void HeadlessUi::RunUntilClosed() {
  InstallCloseSignals();
  for (;;) {
    if (CloseRequested()) {
      ProcessEvents();
      return;  // the close handler let the process live on: the window is closed
    }
    WaitForCloseRequest(std::chrono::milliseconds(-1));
  }
}

void HeadlessUi::EndProcess() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(LeakCheckBeforeEnd());
}

void HeadlessUi::ShowWarning(const std::string& title, const std::string& text) {
  std::fflush(stdout);
  std::fwrite(title.data(), 1, title.size(), stderr);
  std::fwrite(": ", 1, 2, stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fwrite("\n", 1, 1, stderr);
  std::fflush(stderr);
}

}  // namespace qel::platform
