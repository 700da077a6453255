// ChildProcess on POSIX: fork and execve, pipes for the standard streams, and a thread per
// process that moves the bytes (stdin out, stdout and stderr in) so that no stream can fill
// up while the test is busy elsewhere.
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "support/child_output.h"

extern char** environ;

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- Files another user can reach

// Copies of files in a folder under /tmp that every user can enter and read (mode 0755),
// made once per file and removed when this process ends. A checkout may lie in a folder that
// only its owner can enter; a program run as another user is run from here instead.
class ReachableCopies {
 public:
  static ReachableCopies& Get() {
    static ReachableCopies copies;
    return copies;
  }
  ~ReachableCopies() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // The copy's path; "" when it could not be made.
  std::string For(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = copies_.find(path); it != copies_.end()) return it->second;
    std::error_code ec;
    if (root_.empty()) {
      // /tmp rather than TMPDIR: TMPDIR may itself lie where other users cannot go.
      std::string pattern = "/tmp/qel-child-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) return "";
      root_ = pattern;
      fs::permissions(root_, kEveryone, ec);
    }
    // One folder per file, so that two files of one name keep their names.
    const fs::path folder = fs::path(root_) / std::to_string(copies_.size());
    fs::create_directory(folder, ec);
    fs::permissions(folder, kEveryone, ec);
    const fs::path copy = folder / fs::path(path).filename();
    if (!fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec)) return "";
    fs::permissions(copy, kEveryone, ec);
    copies_[path] = copy.string();
    return copy.string();
  }

 private:
  // rwxr-xr-x: every user may enter, read and run.
  static constexpr fs::perms kEveryone = fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec;

  std::mutex mutex_;
  std::string root_;
  std::map<std::string, std::string> copies_;
};

// Sanitizer options name files by path ("suppressions=/checkout/tests/lsan.supp"): for
// another user those are read from copies too.
std::string WithReachableFiles(const std::string& options) {
  std::string out;
  std::size_t start = 0;
  while (start <= options.size()) {
    std::size_t end = options.find(':', start);
    if (end == std::string::npos) end = options.size();
    std::string item = options.substr(start, end - start);
    static constexpr std::string_view kSuppressions = "suppressions=";
    if (item.starts_with(kSuppressions) && item.size() > kSuppressions.size() &&
        item[kSuppressions.size()] == '/') {
      const std::string copy = ReachableCopies::Get().For(item.substr(kSuppressions.size()));
      if (!copy.empty()) item = std::string(kSuppressions) + copy;
    }
    out += (start == 0 ? "" : ":") + item;
    start = end + 1;
  }
  return out;
}

// This process's environment with the launch's changes.
std::vector<std::string> ChildEnvironment(const ChildProcess::Launch& launch) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (launch.env.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : launch.env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  if (launch.user) {
    for (std::string& entry : entries) {
      for (const char* name : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS="}) {
        if (entry.starts_with(name)) {
          entry = name + WithReachableFiles(entry.substr(std::strlen(name)));
        }
      }
    }
  }
  return entries;
}

// ---- In the child, between fork and execve: async-signal-safe calls only

// Which step of the child's set-up failed, reported with its errno through a pipe that
// closes on a successful execve.
enum Step : int { kStdio = 1, kFolder, kUser, kExec };

void Report(int fd, Step step, int error_number) {
  const int message[2] = {step, error_number};
  [[maybe_unused]] const ssize_t n = write(fd, message, sizeof message);
}

// Makes fd the descriptor target, left open across execve.
bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// Marks every descriptor from 3 up close-on-exec, so that the program inherits none of ours.
void CloseOnExecFrom3() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: keep ours
  bool as_user;
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  std::size_t group_count;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int report_fd;
};

[[noreturn]] void BecomeProgram(const ChildSetup& s) {
  // Signals back to their defaults, none blocked: the program starts with a clean slate.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!MoveTo(s.stdin_fd, 0) || !MoveTo(s.stdout_fd, 1) || !MoveTo(s.stderr_fd, 2)) {
    Report(s.report_fd, kStdio, errno);
    _exit(127);
  }
  CloseOnExecFrom3();
  if (s.cwd != nullptr && chdir(s.cwd) != 0) {
    Report(s.report_fd, kFolder, errno);
    _exit(127);
  }
  if (s.as_user && (setgroups(s.group_count, s.groups) != 0 ||
                    setresgid(s.gid, s.gid, s.gid) != 0 || setresuid(s.uid, s.uid, s.uid) != 0)) {
    Report(s.report_fd, kUser, errno);
    _exit(127);
  }
  execve(s.program, s.argv, s.envp);
  Report(s.report_fd, kExec, errno);
  _exit(127);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// ---- The process and the thread that moves its bytes

struct ChildProcess::Impl : ChildOutput {
  pid_t pid = -1;
  bool reaped = false;
  int wait_status = 0;
  bool timed_out = false;
  std::string error;

  // The parent's ends of the pipes; the pump thread owns them while it runs.
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::thread pump;

  std::size_t stdin_written = 0;
  bool stop = false;  // the pump is to end

  void Start(const Launch& launch);
  void Pump();
  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_write, &byte, 1);
  }
  bool TryReap();
  void ReapBlocking();
  // Waits (up to grace) until stdout and stderr ended, then ends the pump thread.
  void FinishOutput(milliseconds grace);
  Result MakeResult() const;
};

void ChildProcess::Impl::Start(const Launch& launch) {
  std::string program = launch.program;
  if (launch.user) {
    program = ReachableCopies::Get().For(launch.program);
    if (program.empty()) {
      error = "cannot copy " + launch.program + " where user " + std::to_string(launch.user->uid) +
              " can run it";
      return;
    }
  }
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(launch);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = !launch.cwd.empty() ? launch.cwd : launch.user ? "/" : "";
  std::vector<gid_t> groups;
  if (launch.user) groups.assign(launch.user->groups.begin(), launch.user->groups.end());

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  int report[2] = {-1, -1};
  int wake[2] = {-1, -1};
  const bool stdin_pipe = launch.stdin_bytes.has_value() || launch.stdin_open;
  bool made = pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0 &&
              pipe2(report, O_CLOEXEC) == 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0;
  if (made && stdin_pipe) {
    made = pipe2(in_pipe, O_CLOEXEC) == 0;
  } else if (made) {
    in_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    made = in_pipe[0] >= 0;
  }
  const auto close_all = [&] {
    for (int* pair : {out_pipe, err_pipe, in_pipe, report, wake}) {
      CloseFd(pair[0]);
      CloseFd(pair[1]);
    }
  };
  if (!made) {
    error = std::string("cannot make pipes: ") + std::strerror(errno);
    close_all();
    return;
  }

  const ChildSetup setup{program.c_str(),
                         argv.data(),
                         envp.data(),
                         cwd.empty() ? nullptr : cwd.c_str(),
                         launch.user.has_value(),
                         static_cast<uid_t>(launch.user ? launch.user->uid : 0),
                         static_cast<gid_t>(launch.user ? launch.user->gid : 0),
                         groups.data(),
                         groups.size(),
                         in_pipe[0],
                         out_pipe[1],
                         err_pipe[1],
                         report[1]};
  pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close_all();
    return;
  }
  if (pid == 0) BecomeProgram(setup);

  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(in_pipe[0]);
  CloseFd(report[1]);
  // End of file: execve succeeded (the pipe closes on exec); else the step that failed.
  int message[2] = {0, 0};
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(report[0], reinterpret_cast<char*>(message) + got, sizeof message - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof message) break;
  }
  CloseFd(report[0]);
  if (got > 0) {
    ReapBlocking();
    std::string step = "execve";
    if (message[0] == kStdio) step = "standard streams";
    if (message[0] == kFolder) step = "working folder " + cwd;
    if (message[0] == kUser) {
      step = "user " + std::to_string(launch.user->uid) + "/" + std::to_string(launch.user->gid);
    }
    error = "cannot start " + program + ": " + step + ": " + std::strerror(message[1]);
    pid = -1;
    close_all();
    return;
  }

  out_fd = out_pipe[0];
  err_fd = err_pipe[0];
  in_fd = in_pipe[1];
  wake_read = wake[0];
  wake_write = wake[1];
  out_open = err_open = true;
  if (in_fd >= 0) {
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    stdin_bytes = launch.stdin_bytes.value_or("");
    stdin_close = !launch.stdin_open;
  }
  pump = std::thread([this] { Pump(); });
}

void ChildProcess::Impl::Pump() {
  // A child that stops reading its stdin must not end the test with SIGPIPE: the write then
  // fails with EPIPE instead (a blocked SIGPIPE stays pending on this thread, which ends).
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  char buffer[65536];
  for (;;) {
    bool write_stdin = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stop) break;
      if (in_fd >= 0) {
        if (stdin_written < stdin_bytes.size()) {
          write_stdin = true;
        } else if (stdin_close) {
          CloseFd(in_fd);
        }
      }
    }
    if (out_fd < 0 && err_fd < 0 && in_fd < 0) break;

    // The descriptors to watch; each one's place in fds, or kUnwatched.
    constexpr nfds_t kUnwatched = 4;
    pollfd fds[kUnwatched];
    nfds_t count = 0;
    const auto watch = [&](int fd, short events) {
      fds[count] = {fd, events, 0};
      return count++;
    };
    const nfds_t out_at = out_fd >= 0 ? watch(out_fd, POLLIN) : kUnwatched;
    const nfds_t err_at = err_fd >= 0 ? watch(err_fd, POLLIN) : kUnwatched;
    const nfds_t in_at = write_stdin ? watch(in_fd, POLLOUT) : kUnwatched;
    const nfds_t wake_at = watch(wake_read, POLLIN);
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }

    for (const auto& [at, fd, text, open] : {std::tuple{out_at, &out_fd, &out, &out_open},
                                             std::tuple{err_at, &err_fd, &err, &err_open}}) {
      if (at == kUnwatched || fds[at].revents == 0) continue;
      const ssize_t n = read(*fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
      } else {
        CloseFd(*fd);
        *open = false;
      }
      changed.notify_all();
    }
    if (in_at != kUnwatched && fds[in_at].revents != 0) {
      std::lock_guard<std::mutex> lock(mutex);
      const std::size_t left = stdin_bytes.size() - stdin_written;
      const ssize_t n =
          write(in_fd, stdin_bytes.data() + stdin_written, std::min<std::size_t>(left, 65536));
      if (n > 0) {
        stdin_written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        CloseFd(in_fd);  // the child closed its end: the rest is not wanted
      }
    }
    if (fds[wake_at].revents != 0) {
      while (read(wake_read, buffer, sizeof buffer) > 0) {
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  CloseFd(in_fd);
  CloseFd(out_fd);
  CloseFd(err_fd);
  out_open = err_open = false;
  changed.notify_all();
}

bool ChildProcess::Impl::TryReap() {
  if (reaped) return true;
  for (;;) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (done == 0) return false;
    if (errno == EINTR) continue;
    wait_status = -1;  // reaped elsewhere: how it ended is not known
    break;
  }
  reaped = true;
  return true;
}

void ChildProcess::Impl::ReapBlocking() {
  if (reaped) return;
  for (;;) {
    if (waitpid(pid, &wait_status, 0) == pid) break;
    if (errno == EINTR) continue;
    wait_status = -1;
    break;
  }
  reaped = true;
}

void ChildProcess::Impl::FinishOutput(milliseconds grace) {
  if (!pump.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // A program that started one of its own may have passed our pipes on to it: the wait for
    // their end is bounded.
    changed.wait_for(lock, grace, [&] { return !out_open && !err_open; });
    stop = true;
  }
  Wake();
  pump.join();
  CloseFd(wake_read);
  CloseFd(wake_write);
}

ChildProcess::Result ChildProcess::Impl::MakeResult() const {
  Result r;
  r.error = error;
  r.started = pid > 0;
  r.timed_out = timed_out;
  if (r.started && reaped && wait_status != -1) {
    if (WIFEXITED(wait_status)) {
      r.code = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
      r.signal = WTERMSIG(wait_status);
      r.code = 128 + r.signal;
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  r.out = out;
  r.err = err;
  return r;
}

// ---- ChildProcess

std::string ChildProcess::ThisProgram() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

void ChildProcess::UseBytesOnStandardStreams() {}

bool ChildProcess::Alive(int id) { return kill(id, 0) == 0 || errno != ESRCH; }

std::string FromConsole(const std::string& text) { return text; }

ChildProcess::ChildProcess(const Launch& launch) : impl_(std::make_unique<Impl>()) {
  impl_->Start(launch);
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (impl_->pid > 0 && !impl_->reaped) {
    kill(impl_->pid, SIGKILL);
    impl_->ReapBlocking();
  }
  impl_->FinishOutput(std::chrono::seconds(5));
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess gone(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

bool ChildProcess::started() const { return impl_->pid > 0; }
int ChildProcess::id() const { return impl_->pid > 0 ? impl_->pid : 0; }

bool ChildProcess::Running() { return started() && !impl_->TryReap(); }

ChildOutput& ChildProcess::Output() const { return *impl_; }

void ChildProcess::CloseStdin() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stdin_close = true;
  }
  if (impl_->wake_write >= 0) impl_->Wake();
}

bool ChildProcess::Signal(int signal) {
  if (!started() || impl_->TryReap()) return false;
  return kill(impl_->pid, signal) == 0;
}

ChildProcess::Result ChildProcess::Wait(milliseconds deadline) {
  if (!started()) return impl_->MakeResult();
  const auto end = Clock::now() + deadline;
  auto pause = milliseconds(1);
  while (!impl_->TryReap()) {
    const auto now = Clock::now();
    if (now >= end) {
      kill(impl_->pid, SIGKILL);
      impl_->ReapBlocking();
      impl_->timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
    pause = std::min(pause * 2, milliseconds(10));
  }
  impl_->FinishOutput(std::chrono::seconds(5));
  return impl_->MakeResult();
}

}  // namespace qel::testing
