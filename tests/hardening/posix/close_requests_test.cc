// What only Linux has while the program waits: a user who may only read STATUS trying to
// hold its writers off with a whole-file lock, the repair wait of a program without a display,
// and the permissions of what the program creates.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "hardening/close_request_fixture.h"
#include "hardening/hardening.h"
#include "platform/drive_path.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;
using qel::testing::ChildModeLaunch;
using qel::testing::ChildProcess;
using qel::testing::ValueIn;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

// A user who may only read a file (args: its host path) takes the whole-file lock any reader
// can take, as `flock -x FILE` does, until its stdin ends; says "locked" once it holds it.
QEL_CHILD_MODE(FlockAsReader) {
  const int fd = open(args.at(0).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

// A user who may only read STATUS holds a whole-file lock on it, as anyone who may read it
// can: the program registers at once all the same, and unregisters when closed.
TEST_F(CloseRequestTest, AReaderOnlyUsersLockDelaysNoWrite) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run a process as another user";
  drive_.Write(kStatus, "Local ID=7\r\n");
  const fs::path top = fs::path(drive_.c_root()).parent_path();
  for (fs::path p = drive_.Host("C:\\Apps\\PM");; p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (p == top) break;
  }
  ChildProcess::Launch launch = ChildModeLaunch("FlockAsReader", {drive_.Host(kStatus)});
  launch.user = ChildProcess::User{65534, 65534};
  const auto reader = StartHolder(launch);

  Start();
  // The writers' wait would be 10 s for each write; none happens.
  WaitFor(
      "registration", [&] { return Running() == "Yes"; }, seconds(8));
  WaitForRecord("Project", "Full name", "QEL Project Manager v100");
  Close();
  EXPECT_EQ(Running(), "No");
  reader->CloseStdin();
}

// STATUS too large for redodo to shrink: the repair wait would last its 5 minutes. A close
// request ends it at once; the program registers, unregisters and ends. (Without a display the
// size-guard warning goes to stderr and the program goes on to the repair; on Windows the
// window's warning box waits for a person first: win32/close_requests_test.cc.)
TEST_F(CloseRequestTest, ACloseRequestEndsTheRepairWaitAtOnce) {
  std::string status = "Redodo path=" + platform::DrivePathOf(QEL_REDODO_PATH) +
                       "\r\nRedodo running=No\r\nLocal ID=7\r\n";
  for (int i = 0; status.size() < 52000; ++i) {
    status += "Entry" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
  }
  drive_.Write(kStatus, status);
  Start();
  WaitForOutput("too big");
  // Redodo ran (at least two seconds), could not shrink STATUS and marked itself stopped.
  WaitFor("redodo to finish", [&] {
    return ValueIn(Status(), "Redodo last login date").has_value() &&
           ValueIn(Status(), "Redodo running") == "No";
  });
  std::this_thread::sleep_for(milliseconds(500));
  const auto took = TimedClose();
  EXPECT_LT(took, seconds(5));
  EXPECT_EQ(Running(), "No");
  EXPECT_THAT(Output(), HasSubstr("Repair wait ended by a close request."));
}

// What the program creates (STATUS, the locator, a record databank, the logs) is never
// writable by group or others, even under umask 0.
TEST_F(CloseRequestTest, WhatTheProgramCreatesIsNeverWritableByOthers) {
  drive_.SetEnv("QEL_LOG", "all");
  const mode_t saved = umask(0);
  Start();
  umask(saved);
  WaitForRecord("Project", "Full name", "QEL Project Manager v100");
  Close();
  for (const char* name :
       {"STATUS", "Databank.loc", "Project", "Database_IO.log", "STATUS.log", "DOV_use.log"}) {
    SCOPED_TRACE(name);
    const std::string host = drive_.Host(std::string("C:\\Apps\\PM\\") + name);
    struct stat st {};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

}  // namespace
}  // namespace qel::hardening
