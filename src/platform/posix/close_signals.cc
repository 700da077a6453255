// Close requests on a POSIX host: SIGINT, SIGTERM and SIGHUP, through a self-pipe.
#include "platform/posix/close_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/close_requests.h"
#include "platform/close_requests_test_helper.h"

namespace qel::platform {
namespace {

// The self-pipe of the close signals: the handler writes a byte, the waiters read it.
// Written by InstallCloseSignals once, then only read.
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

}  // namespace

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

void NoteCloseRequestForTesting() { OnCloseSignal(SIGTERM); }

bool CloseRequested() { return close_requested != 0; }

bool TakeCloseRequest() {
  DrainClosePipe();
  const bool requested = close_requested != 0;
  close_requested = 0;
  return requested;
}

bool WaitForCloseRequest(std::chrono::milliseconds timeout) {
  if (close_requested != 0) return true;
  if (close_pipe[0] < 0) {
    const long long ms = timeout.count() >= 0 ? timeout.count() : 100;
    usleep(static_cast<useconds_t>(ms) * 1000);
    return close_requested != 0;
  }
  pollfd watch{close_pipe[0], POLLIN, 0};
  const int wait_ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  if (poll(&watch, 1, wait_ms) < 0 && errno != EINTR) return close_requested != 0;
  return close_requested != 0;
}

namespace posix {

int CloseSignalDescriptor() { return close_pipe[0]; }

}  // namespace posix
}  // namespace qel::platform
