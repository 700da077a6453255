#include "platform/ui.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/files.h"
#include "platform/leak_check.h"

namespace qel::platform {
namespace {

// The self-pipe of the close signals: the handler writes a byte, the event loop reads it.
int close_pipe[2] = {-1, -1};
volatile sig_atomic_t close_requested = 0;

extern "C" void OnCloseSignal(int) {
  const int saved = errno;
  close_requested = 1;
  if (close_pipe[1] >= 0) {
    const char byte = 'c';
    [[maybe_unused]] const ssize_t n = write(close_pipe[1], &byte, 1);
  }
  errno = saved;
}

void DrainClosePipe() {
  if (close_pipe[0] < 0) return;
  char buffer[64];
  while (read(close_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

HeadlessUi& DefaultUi() {
  static HeadlessUi ui;
  return ui;
}

UserInterface* current_ui = nullptr;

}  // namespace

UserInterface& CurrentUi() { return current_ui != nullptr ? *current_ui : DefaultUi(); }

void SetCurrentUi(UserInterface* ui) { current_ui = ui; }

void InstallCloseSignals() {
  if (close_pipe[0] >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  close_pipe[0] = fds[0];
  close_pipe[1] = fds[1];
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool CloseRequested() { return close_requested != 0; }

bool TakeCloseRequest() {
  DrainClosePipe();
  const bool requested = close_requested != 0;
  close_requested = 0;
  return requested;
}

int CloseSignalDescriptor() { return close_pipe[0]; }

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
    pollfd watch{close_pipe[0], POLLIN, 0};
    if (poll(&watch, 1, -1) < 0 && errno != EINTR) return;
  }
}

void HeadlessUi::EndProcess() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(LeakCheckBeforeEnd());
}

bool HeadlessUi::SetFileListDirectory(const std::string& dir) {
  // An empty text names no directory (it would otherwise list the current one).
  if (dir.empty()) return false;
  auto names = ListFiles(dir);
  if (!names) return false;
  directory_ = ListDirectoryForm(dir);
  names_ = std::move(*names);
  return true;
}

std::string HeadlessUi::FileListName(int index) {
  if (index < 0 || index >= static_cast<int>(names_.size())) return "";
  return names_[static_cast<std::size_t>(index)];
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
