// Starting programs on a POSIX host.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/posix/posix_files.h"

extern char** environ;

namespace qel::platform {
namespace {

bool EndsWithExe(const std::string& path) {
  return path.size() >= 4 &&
         EqualsIgnoreCase(std::string_view(path).substr(path.size() - 4), ".EXE");
}

bool NameExists(const std::string& host) {
  struct stat st {};
  return lstat(host.c_str(), &st) == 0;
}

// Writes the whole of an int to fd from a child process (async-signal-safe).
void ReportErrno(int fd, int error_number) {
  const char* bytes = reinterpret_cast<const char*>(&error_number);
  std::size_t done = 0;
  while (done < sizeof error_number) {
    const ssize_t n = write(fd, bytes + done, sizeof error_number - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Marks every descriptor from 3 up close-on-exec, so that the started program inherits
// none of ours, whoever opened them (async-signal-safe).
void CloseOnExecFrom3() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The grandchild: becomes the started program or reports why it could not.
[[noreturn]] void BecomeProgram(const char* host, char* const argv[], char* const envp[],
                                int report_fd) {
  // Signals back to their defaults, none blocked: the program starts with a clean slate.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    ReportErrno(report_fd, errno);
    _exit(127);
  }
  for (int target = 0; target <= 2; ++target) {
    if (dup2(null_fd, target) < 0) {  // dup2 leaves the copy open across exec
      ReportErrno(report_fd, errno);
      _exit(127);
    }
  }
  CloseOnExecFrom3();
  execve(host, argv, envp);
  ReportErrno(report_fd, errno);
  _exit(127);
}

}  // namespace

int CurrentProcessId() { return static_cast<int>(getpid()); }

bool ProcessRunning(int process_id) {
  if (process_id <= 0) return false;
  // EPERM: it runs, as another user's process.
  return kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

Status StartProgram(const MappedPath& program, int window_style) {
  constexpr std::string_view kStep = "cannot start";
  if (!program.mapped()) {
    Failure failure{FailureKind::kUnmapped, std::string(kStep), program.drive(), 0, ""};
    failure.detail = "its drive is not mapped to a host folder";
    return failure;
  }
  std::optional<std::string> host = program.host();
  const std::string& drive_path = program.drive();
  if (!NameExists(*host) && EndsWithExe(drive_path)) {
    auto bare = HostPathOf(drive_path.substr(0, drive_path.size() - 4));
    if (bare && NameExists(*bare)) host = bare;
  }
  const auto failed = [&](int error_number) {
    return posix::FailureOf(kStep, drive_path, error_number);
  };

  // Everything the children need is built before fork: after it, only async-signal-safe
  // calls are made.
  std::string style_entry = std::string(kWindowStyleVariable) + "=" + std::to_string(window_style);
  const std::string style_prefix = std::string(kWindowStyleVariable) + "=";
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, style_prefix.c_str(), style_prefix.size()) != 0) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(style_entry.data());
  envp.push_back(nullptr);
  std::string argv0 = *host;
  char* argv[] = {argv0.data(), nullptr};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return failed(errno);

  const pid_t child = fork();
  if (child < 0) {
    const int saved = errno;
    close(report[0]);
    close(report[1]);
    return failed(saved);
  }
  if (child == 0) {
    // The intermediate child: a new session, then a second fork so that the program is
    // adopted by init and never lingers as our zombie.
    close(report[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      ReportErrno(report[1], errno);
      _exit(127);
    }
    if (grandchild > 0) _exit(0);
    BecomeProgram(host->c_str(), argv, envp.data(), report[1]);
  }

  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches end of file when exec succeeded (close-on-exec) and carries the errno
  // of whatever step failed otherwise.
  int error_number = 0;
  std::size_t got = 0;
  char* bytes = reinterpret_cast<char*>(&error_number);
  for (;;) {
    const ssize_t n = read(report[0], bytes + got, sizeof error_number - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof error_number) break;
  }
  close(report[0]);
  if (got > 0)
    return failed(got == sizeof error_number && error_number != 0 ? error_number : ECHILD);
  return {};
}

}  // namespace qel::platform
