// ChildProcess, with this test binary as the program it runs (child modes that report what
// they were given, echo, flood, hang or exit as told).
#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_mode.h"
#include "support/databank_file.h"
#include "support/scratch.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// ---- Child modes

// Each argument on a line of its own, in brackets.
QEL_CHILD_MODE(Args) {
  for (const std::string& arg : args) Print("[" + arg + "]\n");
  return 0;
}

// For each name: "NAME=value", or "NAME unset".
QEL_CHILD_MODE(Env) {
  for (const std::string& name : args) {
    const char* value = std::getenv(name.c_str());
    Print(value ? name + "=" + value + "\n" : name + " unset\n");
  }
  return 0;
}

// The working folder, then the user and group ids.
QEL_CHILD_MODE(Where) {
  Print(fs::current_path().string() + "\n" + std::to_string(getuid()) + " " +
        std::to_string(getgid()) + "\n");
  return 0;
}

// args: exit status, text for stdout, text for stderr.
QEL_CHILD_MODE(Exit) {
  Print(args.at(1));
  std::fputs(args.at(2).c_str(), stderr);
  return std::atoi(args.at(0).c_str());
}

// args[0] bytes on each of stdout and stderr, in turns, in pieces of 4 KiB.
QEL_CHILD_MODE(Flood) {
  const std::size_t total = std::stoul(args.at(0));
  const std::string piece(4096, 'o');
  const std::string err_piece(4096, 'e');
  for (std::size_t done = 0; done < total; done += piece.size()) {
    const std::size_t n = std::min(piece.size(), total - done);
    std::fwrite(piece.data(), 1, n, stdout);
    std::fwrite(err_piece.data(), 1, n, stderr);
  }
  return 0;
}

// Copies stdin to stdout as it comes.
QEL_CHILD_MODE(Cat) {
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    Print(std::string(buffer, static_cast<std::size_t>(n)));
  }
  return n == 0 ? 0 : 1;
}

// Says "ready", then waits for a signal.
QEL_CHILD_MODE(Hang) {
  Print("ready\n");
  for (;;) pause();
}

// The descriptors it holds above 2.
QEL_CHILD_MODE(Fds) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 2;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != own) Print(std::string(entry->d_name) + "\n");
  }
  closedir(fds);
  return 0;
}

ChildProcess::Spec Mode(const std::string& name, const std::vector<std::string>& args = {}) {
  return ChildModeSpec(name, args);
}

// ---- Running to the end

// Arguments are handed over one by one, as they are: never split, never given to a shell.
TEST(ChildProcessTest, ArgumentsReachTheProgramAsGiven) {
  const ScratchDrive drive;  // a private folder to run in
  const std::string folder = fs::path(drive.c_root()).parent_path().string();
  const std::vector<std::string> args = {"plain",         "two words",           "",
                                         "  padded  ",    "$(touch MARK1)",      "`touch MARK2`",
                                         "; touch MARK3", "'single' \"double\"", "*",
                                         "back\\slash",   "tab\there",           "\xe9\xff bytes",
                                         "line\nbreak"};
  ChildProcess::Spec spec = Mode("Args", args);
  spec.cwd = folder;
  const ChildProcess::Result r = ChildProcess::Run(spec);
  ASSERT_TRUE(r.succeeded()) << r;
  std::string expected;
  for (const std::string& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("MARK")) << entry.path();
  }
}

// The environment is ours with the spec's changes; ours stays as it was.
TEST(ChildProcessTest, EnvironmentChangesApplyOnTopOfOurs) {
  ScratchDrive drive;  // puts the variables back at the end
  drive.SetEnv("QEL_CHILD_KEPT", "kept");
  drive.SetEnv("QEL_CHILD_CHANGED", "ours");
  drive.SetEnv("QEL_CHILD_REMOVED", "ours");
  drive.SetEnv("QEL_CHILD_ADDED", std::nullopt);
  ChildProcess::Spec spec = Mode("Env", {"QEL_CHILD_KEPT", "QEL_CHILD_CHANGED", "QEL_CHILD_REMOVED",
                                         "QEL_CHILD_ADDED", "QEL_DRIVE_C"});
  spec.env = {{"QEL_CHILD_CHANGED", "theirs"},
              {"QEL_CHILD_REMOVED", std::nullopt},
              {"QEL_CHILD_ADDED", "a=b = c"}};
  const ChildProcess::Result r = ChildProcess::Run(spec);
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out,
            "QEL_CHILD_KEPT=kept\nQEL_CHILD_CHANGED=theirs\nQEL_CHILD_REMOVED unset\n"
            "QEL_CHILD_ADDED=a=b = c\nQEL_DRIVE_C=" +
                drive.c_root() + "\n");
  EXPECT_STREQ(std::getenv("QEL_CHILD_CHANGED"), "ours");
  EXPECT_STREQ(std::getenv("QEL_CHILD_REMOVED"), "ours");
  EXPECT_EQ(std::getenv("QEL_CHILD_ADDED"), nullptr);
}

TEST(ChildProcessTest, WorkingFolderIsOursUnlessGiven) {
  const ScratchDrive drive;
  ChildProcess::Result r = ChildProcess::Run(Mode("Where"));
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(LinesOf(r.out).at(0), fs::current_path().string());

  ChildProcess::Spec spec = Mode("Where");
  spec.cwd = drive.c_root();
  r = ChildProcess::Run(spec);
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(LinesOf(r.out).at(0), fs::canonical(drive.c_root()).string());
}

// The exit status and both streams, each kept apart.
TEST(ChildProcessTest, ExitStatusAndBothStreams) {
  const struct {
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {0, "", ""},
      {0, "only out\n", ""},
      {1, "", "only err\n"},
      {3, "out without line end", "err\r\n"},
      {255, std::string("nul \0 byte", 10), "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ChildProcess::Result r =
        ChildProcess::Run(Mode("Exit", {std::to_string(c.code), c.out, c.err}));
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.succeeded(), c.code == 0);
    EXPECT_EQ(r.out, c.out.substr(0, c.out.find('\0')));  // an argument ends at a NUL byte
    EXPECT_EQ(r.err, c.err);
  }
}

// Megabytes on both streams at once: neither fills up and stalls the program, and every
// byte arrives.
TEST(ChildProcessTest, LargeOutputOnBothStreamsIsCollectedWhole) {
  constexpr std::size_t kBytes = 3 << 20;
  const ChildProcess::Result r = ChildProcess::Run(Mode("Flood", {std::to_string(kBytes)}));
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, std::string(kBytes, 'o'));
  EXPECT_EQ(r.err, std::string(kBytes, 'e'));
}

// stdin: /dev/null by default, given bytes (more than a pipe holds), or a pipe kept open
// until the test closes it.
TEST(ChildProcessTest, StdinIsNullGivenBytesOrAPipeTheTestCloses) {
  ChildProcess::Result r = ChildProcess::Run(Mode("Cat"));
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, "");

  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ChildProcess::Spec spec = Mode("Cat");
  spec.stdin_bytes = bytes;
  r = ChildProcess::Run(spec);
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, bytes);

  spec.stdin_bytes = "first\n";
  spec.stdin_open = true;
  ChildProcess open(spec);
  EXPECT_EQ(open.ReadLine(seconds(30)), "first");
  EXPECT_TRUE(open.Running());  // still reading its stdin
  open.CloseStdin();
  r = open.Wait(seconds(30));
  EXPECT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, "first\n");
}

// ---- Background children

TEST(ChildProcessTest, ReadLineAndWaitForOutputFollowTheStreams) {
  ChildProcess child(Mode("Exit", {"0", "one\ntwo\nthree", "to stderr\n"}));
  EXPECT_EQ(child.ReadLine(seconds(30)), "one");
  EXPECT_EQ(child.ReadLine(seconds(30)), "two");
  EXPECT_EQ(child.ReadLine(seconds(30)), std::nullopt);  // "three" has no line end
  EXPECT_TRUE(child.WaitForOutput(
      [](const std::string&, const std::string& err) { return err == "to stderr\n"; },
      seconds(30)));
  // Both streams ended without the condition holding: no wait for the deadline.
  EXPECT_FALSE(child.WaitForOutput([](const std::string&, const std::string&) { return false; },
                                   seconds(600)));
  const ChildProcess::Result r = child.Wait();
  EXPECT_EQ(r.out, "one\ntwo\nthree");
  EXPECT_EQ(child.Out(), r.out);
  EXPECT_EQ(child.Err(), r.err);
  EXPECT_EQ(child.Wait().out, r.out);  // once ended, every Wait gives the same result
}

// A signal ends it (as reported), the deadline kills it, and once it has ended there is
// nothing left to signal.
TEST(ChildProcessTest, SignalsAndDeadlinesEndIt) {
  ChildProcess hanging(Mode("Hang"));
  ASSERT_EQ(hanging.ReadLine(seconds(30)), "ready");
  EXPECT_GT(hanging.id(), 0);
  EXPECT_TRUE(hanging.Running());
  const ChildProcess::Result stopped = hanging.Stop(SIGTERM);
  EXPECT_EQ(stopped.signal, SIGTERM) << stopped;
  EXPECT_EQ(stopped.code, 128 + SIGTERM);
  EXPECT_FALSE(stopped.timed_out);
  EXPECT_FALSE(stopped.succeeded());
  EXPECT_FALSE(hanging.Running());
  EXPECT_FALSE(hanging.Signal(SIGTERM));

  const ChildProcess::Result late = ChildProcess::Run(Mode("Hang"), milliseconds(300));
  EXPECT_TRUE(late.timed_out) << late;
  EXPECT_EQ(late.signal, SIGKILL);
  EXPECT_FALSE(late.succeeded());

  ChildProcess killed(Mode("Hang"));
  const ChildProcess::Result r = killed.Kill();
  EXPECT_EQ(r.signal, SIGKILL) << r;
  EXPECT_FALSE(r.timed_out);
}

// A ChildProcess that goes out of scope (or is moved from, or replaced) leaves no process
// behind, running or as a zombie.
TEST(ChildProcessTest, NoProcessOutlivesItsObject) {
  std::vector<int> ids;
  {
    std::vector<ChildProcess> children;
    for (int i = 0; i < 3; ++i) {
      children.emplace_back(Mode("Hang"));
      ASSERT_EQ(children.back().ReadLine(seconds(30)), "ready");
      ids.push_back(children.back().id());
    }
    ChildProcess moved = std::move(children[0]);
    moved = ChildProcess(Mode("Hang"));  // the first one goes here
    ids.push_back(moved.id());
    EXPECT_EQ(kill(ids[0], 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  for (const int id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(kill(id, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// ---- Starting

TEST(ChildProcessTest, WhatCannotStartSaysWhy) {
  const ScratchDrive drive;
  drive.Write("C:\\script", "#!/bin/sh\nexit 0\n");  // not executable
  const struct {
    ChildProcess::Spec spec;
    std::string why;
  } cases[] = {
      {{.program = drive.Host("C:\\missing")}, "No such file or directory"},
      {{.program = drive.Host("C:\\script")}, "Permission denied"},
      {{.program = drive.c_root()}, "Permission denied"},
      {{.program = "", .args = {"x"}}, "No such file or directory"},
      {{.program = ChildProcess::ThisProgram(), .cwd = drive.Host("C:\\missing")},
       "working folder " + drive.Host("C:\\missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.program);
    ChildProcess child(c.spec);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.id(), 0);
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.Signal(SIGTERM));
    const ChildProcess::Result r = child.Wait();
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("cannot start"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
    EXPECT_NE(::testing::PrintToString(r).find(c.why), std::string::npos);
  }
}

// The program holds its standard streams and nothing else of ours, even what we opened
// without close-on-exec.
TEST(ChildProcessTest, NoDescriptorOfOursIsInherited) {
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  const ChildProcess::Result r = ChildProcess::Run(Mode("Fds"));
  close(leaky);
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, "");
}

// Another user runs a program that lies in a folder only we can enter (as a checkout in a
// private folder does), with the files its sanitizer options name, in a working folder
// that user can enter.
TEST(ChildProcessTest, AnotherUserRunsAProgramFromAFolderOnlyWeCanEnter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  const ScratchDrive drive;
  const std::string hidden = fs::path(drive.c_root()).parent_path().string() + "/private";
  fs::create_directories(hidden);
  fs::copy_file(ChildProcess::ThisProgram(), hidden + "/program");
  drive.Write("C:\\..\\private\\leaks.supp", "leak:nothing_of_ours\n");
  fs::permissions(hidden, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(fs::path(hidden).parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  const std::string options = "suppressions=" + hidden + "/leaks.supp:print_suppressions=0";

  for (const char* mode : {"Where", "Env"}) {
    SCOPED_TRACE(mode);
    ChildProcess::Spec spec = Mode(mode, {"LSAN_OPTIONS"});
    spec.program = hidden + "/program";
    spec.user = ChildProcess::User{65534, 65534};
    spec.env = {{"LSAN_OPTIONS", options}};
    const ChildProcess::Result r = ChildProcess::Run(spec);
    ASSERT_TRUE(r.succeeded()) << r;
    if (std::string(mode) == "Where") {
      EXPECT_EQ(r.out, "/\n65534 65534\n");
      continue;
    }
    // The suppressions are read from a copy that user can reach.
    const std::string given = LinesOf(r.out).at(0);
    ASSERT_TRUE(given.starts_with("LSAN_OPTIONS=suppressions=/")) << given;
    const std::string copy = given.substr(given.find('/'), given.find(':') - given.find('/'));
    EXPECT_NE(copy, hidden + "/leaks.supp");
    EXPECT_TRUE(given.ends_with(":print_suppressions=0")) << given;
    EXPECT_EQ(ReadFileBytes(copy), "leak:nothing_of_ours\n");
    for (fs::path up = copy; up != up.parent_path(); up = up.parent_path()) {
      EXPECT_NE(fs::status(up.parent_path()).permissions() & fs::perms::others_exec,
                fs::perms::none)
          << up.parent_path();
    }
  }
}

}  // namespace
}  // namespace qel::testing
