// ChildProcess, with this test binary as the program it runs (child modes that report what
// they were given, echo, flood, hang or exit as told).
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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

// The working folder.
QEL_CHILD_MODE(Cwd) {
  Print(fs::current_path().string() + "\n");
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

// Copies stdin to stdout as it comes: each line as soon as it is whole.
QEL_CHILD_MODE(Cat) {
  std::string pending;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    pending += static_cast<char>(c);
    if (c == '\n' || pending.size() >= 4096) {
      Print(pending);
      pending.clear();
    }
  }
  Print(pending);
  return std::ferror(stdin) ? 1 : 0;
}

// Says "ready", then waits until it is ended.
QEL_CHILD_MODE(Hang) {
  Print("ready\n");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

ChildProcess::Launch Mode(const std::string& name, const std::vector<std::string>& args = {}) {
  return ChildModeLaunch(name, args);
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
  ChildProcess::Launch launch = Mode("Args", args);
  launch.cwd = folder;
  const ChildProcess::Result r = ChildProcess::Run(launch);
  ASSERT_TRUE(r.succeeded()) << r;
  std::string expected;
  for (const std::string& arg : args) expected += "[" + arg + "]\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("MARK")) << entry.path();
  }
}

// The environment is ours with the launch's changes; ours stays as it was.
TEST(ChildProcessTest, EnvironmentChangesApplyOnTopOfOurs) {
  ScratchDrive drive;  // puts the variables back at the end
  drive.SetEnv("QEL_CHILD_KEPT", "kept");
  drive.SetEnv("QEL_CHILD_CHANGED", "ours");
  drive.SetEnv("QEL_CHILD_REMOVED", "ours");
  drive.SetEnv("QEL_CHILD_ADDED", std::nullopt);
  ChildProcess::Launch launch =
      Mode("Env", {"QEL_CHILD_KEPT", "QEL_CHILD_CHANGED", "QEL_CHILD_REMOVED", "QEL_CHILD_ADDED",
                   "QEL_DRIVE_C"});
  launch.env = {{"QEL_CHILD_CHANGED", "theirs"},
                {"QEL_CHILD_REMOVED", std::nullopt},
                {"QEL_CHILD_ADDED", "a=b = c"}};
  const ChildProcess::Result r = ChildProcess::Run(launch);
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
  ChildProcess::Result r = ChildProcess::Run(Mode("Cwd"));
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(LinesOf(r.out).at(0), fs::current_path().string());

  ChildProcess::Launch launch = Mode("Cwd");
  launch.cwd = drive.c_root();
  r = ChildProcess::Run(launch);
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
  ChildProcess::Launch launch = Mode("Cat");
  launch.stdin_bytes = bytes;
  r = ChildProcess::Run(launch);
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, bytes);

  launch.stdin_bytes = "first\n";
  launch.stdin_open = true;
  ChildProcess open(launch);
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
  EXPECT_EQ(late.signal, ChildProcess::kKillSignal);
  EXPECT_FALSE(late.succeeded());

  ChildProcess killed(Mode("Hang"));
  const ChildProcess::Result r = killed.Kill();
  EXPECT_EQ(r.signal, ChildProcess::kKillSignal) << r;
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
    EXPECT_FALSE(ChildProcess::Alive(ids[0]));
  }
  for (const int id : ids) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ChildProcess::Alive(id));
  }
}

}  // namespace
}  // namespace qel::testing
