// Running programs from tests and benchmarks: the one way they start a process.
//
// A program is started from a path and an argument list, never through a shell. Its stdout
// and stderr are collected in memory while it runs (both at once, so neither can fill up and
// stall it); its stdin is /dev/null, given bytes, or a pipe the caller closes. Every wait has
// a deadline, after which the process is killed.
//
//   // Run to the end:
//   ChildProcess::Result r = ChildProcess::Run({.program = tool, .args = {"get", "Data", "k"}});
//   EXPECT_EQ(r.code, 0) << r;
//
//   // Leave it running, wait for something, close it:
//   ChildProcess program({.program = path, .env = {{"DISPLAY", std::nullopt}}});
//   program.WaitForOutput([](const std::string&, const std::string& err) {
//     return err.find("ready") != std::string::npos;
//   }, std::chrono::seconds(30));
//   const ChildProcess::Result closed = program.Stop(SIGTERM);
//
// This header is the contract; posix/child_process.cc implements it with fork and execve,
// win32/child_process.cc with CreateProcessW, and child_process.cc holds what they share. A
// ChildProcess is driven from one thread; the output accessors may be called from any.
//
// Windows has no signals: there Signal ends the process at once (TerminateProcess, exit
// status 128 + the signal), and the result reports the signal as the one that ended it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qel::testing {

struct ChildOutput;

class ChildProcess {
 public:
  // The number of the signal that Kill and the deadline end a process with (SIGKILL).
  static constexpr int kKillSignal = 9;

  // A user and group, by number, and the user's supplementary groups (none by default).
  struct User {
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups{};
  };

  // What to start, and how.
  struct Launch {
    // The program file. Run as it is: no search along PATH, no shell.
    std::string program{};
    // The arguments after the program's own name (which is `program`).
    std::vector<std::string> args{};
    // Changes to this process's environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env{};
    // The working folder; "" keeps ours (or "/" for another user, who may not enter ours).
    std::string cwd{};
    // Run as this user and group (needs root). The program, and the files that the sanitizer
    // options in the environment name, are run and read from copies in a folder that every
    // user can enter, so that this works from a checkout other users cannot enter.
    std::optional<User> user{};
    // Bytes for stdin; nullopt gives /dev/null.
    std::optional<std::string> stdin_bytes{};
    // Keep stdin a pipe after stdin_bytes, until CloseStdin().
    bool stdin_open = false;
  };

  // How a process ended, and what it wrote.
  struct Result {
    bool started = false;    // false when the program could not be started (see error)
    int code = -1;           // its exit status; 128 + signal when a signal ended it
    int signal = 0;          // the signal that ended it; 0 when it exited
    bool timed_out = false;  // it outlived the deadline and was killed
    std::string out;         // stdout
    std::string err;         // stderr
    std::string error;       // why it could not be started

    // Ended on its own with status 0.
    bool succeeded() const { return started && !timed_out && signal == 0 && code == 0; }
  };

  // Starts the program, waits for its end (killing it after the deadline), and gives the
  // result.
  static Result Run(const Launch& launch,
                    std::chrono::milliseconds deadline = std::chrono::seconds(60));

  // The path of the running program (for a test that starts its own binary again).
  static std::string ThisProgram();
  // Whether a process with this id is still there: running, or on Linux ended but not reaped
  // (a zombie).
  static bool Alive(int id);
  // Makes this process's standard streams pass bytes unchanged (on Windows they turn "\n" into
  // "\r\n" by default): for the helper programs of tests, which report through them.
  static void UseBytesOnStandardStreams();

  // Starts the program and returns at once.
  explicit ChildProcess(const Launch& launch);
  // Kills the process if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  // The process id (0 when it did not start).
  int id() const;
  // Whether it still runs (false once it ended, or when it never started).
  bool Running();

  // What it has written so far.
  std::string Out() const;
  std::string Err() const;
  // Waits until done(stdout so far, stderr so far) holds, checking each time output arrives.
  // False when the deadline passes first, or when both streams ended without it holding.
  bool WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                     std::chrono::milliseconds deadline);
  // The next line of stdout (without its "\n"); nullopt when stdout ends without one, or at
  // the deadline.
  std::optional<std::string> ReadLine(std::chrono::milliseconds deadline);

  // Ends stdin (a pipe kept open by Launch::stdin_open) once the given bytes are written.
  void CloseStdin();

  // Sends a signal (SIGTERM, SIGINT and SIGHUP are close requests to our programs). False when
  // the process has already ended.
  bool Signal(int signal);
  // Waits for the end; after the deadline the process is killed and timed_out set. Once it
  // ended, every call gives the same result.
  Result Wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Signal, then Wait.
  Result Stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Kills the process at once and reaps it.
  Result Kill();

 private:
  struct Impl;
  // What it has written (child_output.h): the part of Impl that both systems share.
  ChildOutput& Output() const;
  std::unique_ptr<Impl> impl_;
};

// One line for a failure message: the exit, and the start of both streams.
std::ostream& operator<<(std::ostream& os, const ChildProcess::Result& r);

// What a program of ours wrote on a console stream, with its line ends as "\n": on Windows
// every line ends with "\r\n" there (which becomes "\n"), and an "\n" without its "\r" is
// shown as "<LF without CR>" so that a comparison fails on it; elsewhere the text itself.
std::string FromConsole(const std::string& text);

// The path of a built program, given by its path within the build folder ("bin/redodo",
// "tests/databank_helper"): the build folder is the one that holds the running test binary's
// folder (build/tests/).
std::string BuiltProgram(const std::string& path_in_build);

}  // namespace qel::testing
