// The real program asked to close while it waits for the writers' lock held by another
// process: the wait ends at once and the shut-down unregisters. On both systems: a close
// request is SIGTERM on Linux and WM_CLOSE on Windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "hardening/close_request_fixture.h"
#include "platform/drive_path.h"
#include "platform/locked_file.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace qel::hardening {

using qel::testing::ChildModeLaunch;
using qel::testing::ChildProcess;
using qel::testing::ValueIn;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

// Starts a child mode with its stdin open, and waits until it says "locked".
std::unique_ptr<ChildProcess> StartHolder(ChildProcess::Launch launch) {
  launch.stdin_open = true;
  auto holder = std::make_unique<ChildProcess>(launch);
  EXPECT_TRUE(holder->WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "locked\n"; }, seconds(10)))
      << holder->Kill();
  return holder;
}

namespace {

// Holds the writers' lock of a databank (args: its drive path) until its stdin ends; says
// "locked" once it holds it.
QEL_CHILD_MODE(HoldWritersLock) {
  auto file = platform::LockedFile::Open(args.at(0), platform::LockedFile::kExclusive, false);
  if (!file) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

// Another writer holds the root databank while the program records its locator there: a close
// request ends that wait at once, and the shut-down records "No".
TEST_F(CloseRequestTest, ACloseRequestEndsALockWaitAtOnce) {
  drive_.Write(kStatus, "Local ID=7\r\n");
  const auto holder = StartHolder(ChildModeLaunch("HoldWritersLock", {"C:\\FileLoc"}));
  Start();
  WaitFor("registration", [&] { return Running() == "Yes"; });
  std::this_thread::sleep_for(milliseconds(500));  // now waiting for the root databank
  const auto took = TimedClose();
  EXPECT_LT(took, seconds(5));  // the lock's own wait is 10 s
  EXPECT_EQ(Running(), "No");
  EXPECT_THAT(Output(), HasSubstr("the wait was ended by a close request"));
  holder->CloseStdin();
}

}  // namespace
}  // namespace qel::hardening
