// ChildProcess on Linux: the reasons a start fails, descriptors, and other users.
#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_mode.h"
#include "support/databank_file.h"
#include "support/scratch.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The working folder, then the user and group ids.
QEL_CHILD_MODE(Where) {
  Print(fs::current_path().string() + "\n" + std::to_string(getuid()) + " " +
        std::to_string(getgid()) + "\n");
  return 0;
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

ChildProcess::Launch Mode(const std::string& name, const std::vector<std::string>& args = {}) {
  return ChildModeLaunch(name, args);
}

// ---- Starting

TEST(ChildProcessTest, WhatCannotStartSaysWhy) {
  const ScratchDrive drive;
  drive.Write("C:\\script", "#!/bin/sh\nexit 0\n");  // not executable
  const struct {
    ChildProcess::Launch launch;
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
    SCOPED_TRACE(c.launch.program);
    ChildProcess child(c.launch);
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
    ChildProcess::Launch launch = Mode(mode, {"LSAN_OPTIONS"});
    launch.program = hidden + "/program";
    launch.user = ChildProcess::User{65534, 65534};
    launch.env = {{"LSAN_OPTIONS", options}};
    const ChildProcess::Result r = ChildProcess::Run(launch);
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
