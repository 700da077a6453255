// Small helpers of the platform tests: bounded waits and forked child processes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/failure.h"

namespace qel::platform {

// Lets go of what a result holds (a locked file is closed, and its lock released).
template <typename T>
void Release(Result<T>& result) {
  result = Failure{};
}

}  // namespace qel::platform

namespace qel::platform::test {

// Polls cond every few milliseconds until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A pipe for telling a child (or the parent) that something happened.
class Signal {
 public:
  Signal() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Signal() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Send(char byte = '!') { [[maybe_unused]] ssize_t n = write(fds_[1], &byte, 1); }
  // The next byte, or 0 when none came before the deadline.
  char Receive(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    pollfd watch{fds_[0], POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(deadline.count())) != 1) return 0;
    char byte = 0;
    return read(fds_[0], &byte, 1) == 1 ? byte : 0;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Runs body in a forked child, which ends with body's result through _exit (no test
// teardown runs there).
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) _exit(body());
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The child's exit code; -1 when it did not end normally before the deadline (it is then
  // killed).
  int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
    if (!ended) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace qel::platform::test
