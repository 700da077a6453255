// Starting programs on a POSIX host.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/posix/posix_files.h"
#include "platform/process_test_helper.h"

extern char** environ;

namespace qel::platform {
namespace {

// The starter of the test seam (process_test_helper.h); empty in the programs.
ProgramStarter& TestStarter() {
  static ProgramStarter starter;
  return starter;
}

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

std::string TextEditor() {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "vi";
}

Result<int> RunProgramAndWait(std::string_view program_in,
                              const std::vector<std::string>& arguments) {
  constexpr std::string_view kStep = "cannot start";
  const std::string program(program_in);
  const auto failed = [&](int error_number) {
    return posix::FailureOf(kStep, program, error_number);
  };
  if (program.empty()) return failed(ENOENT);

  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The program starts with every signal at its default and none blocked, whatever we set.
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) return failed(error);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Like system(): while the program runs, the terminal's interrupt and quit keys are its
  // own. An editor takes Ctrl-C as a key; we must not end and leave its file behind.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_interrupt {};
  struct sigaction old_quit {};
  sigaction(SIGINT, &ignore, &old_interrupt);
  sigaction(SIGQUIT, &ignore, &old_quit);

  // Our own handles are close-on-exec (files.h), so the program inherits only the standard
  // streams. posix_spawnp searches PATH for a name without "/" and reports a failed exec.
  pid_t child = 0;
  const int spawned =
      program.find('/') == std::string::npos
          ? posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv.data(), environ)
          : posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  pid_t waited = -1;
  int wait_error = 0;
  if (spawned == 0) {
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) wait_error = errno;
  }
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (spawned != 0) return failed(spawned);
  if (waited < 0) return failed(wait_error);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void SetProgramStarterForTesting(ProgramStarter starter) { TestStarter() = std::move(starter); }

MappedPath ProgramFile(const MappedPath& program) {
  const std::string& drive_path = program.drive();
  if (program.mapped() && !NameExists(program.host()) && EndsWithExe(drive_path)) {
    MappedPath bare(std::string_view(drive_path).substr(0, drive_path.size() - 4));
    if (bare.mapped() && NameExists(bare.host())) return bare;
  }
  return program;
}

bool IsOwnProgramFile(const MappedPath& path) {
  if (!path.mapped()) return false;
  struct stat own {};
  struct stat other {};
  return stat("/proc/self/exe", &own) == 0 && stat(path.host().c_str(), &other) == 0 &&
         own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

Status StartProgram(const MappedPath& named, int window_style,
                    const std::vector<EnvironmentEntry>& extra) {
  if (TestStarter()) return TestStarter()(named, window_style, extra);
  constexpr std::string_view kStep = "cannot start";
  if (!named.mapped()) {
    Failure failure{FailureKind::kUnmapped, std::string(kStep), named.drive(), 0, ""};
    failure.detail = "its drive is not mapped to a host folder";
    return failure;
  }
  const MappedPath program = ProgramFile(named);
  std::optional<std::string> host = program.host();
  const std::string& drive_path = named.drive();
  const auto failed = [&](int error_number) {
    return posix::FailureOf(kStep, drive_path, error_number);
  };

  // Everything the children need is built before fork: after it, only async-signal-safe
  // calls are made. Our own value of a variable set here is left out.
  std::vector<std::string> entries;
  entries.push_back(std::string(kWindowStyleVariable) + "=" + std::to_string(window_style));
  for (const EnvironmentEntry& entry : extra) entries.push_back(entry.name + "=" + entry.value);
  const auto replaced = [&](const char* ours) {
    for (const std::string& entry : entries) {
      const std::size_t name_end = entry.find('=') + 1;
      if (std::strncmp(ours, entry.c_str(), name_end) == 0) return true;
    }
    return false;
  };
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!replaced(*entry)) envp.push_back(*entry);
  }
  for (std::string& entry : entries) envp.push_back(entry.data());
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
