// The writers' lock on Linux: what a rewrite keeps of the file (its permissions), a rewrite
// through a symbolic link, a reader-only user's whole-file lock, and a close signal ending the
// wait.
#include "platform/locked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/close_requests.h"
#include "platform/files.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/release.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildModeLaunch;
using testing::ChildProcess;
using testing::Release;

class PosixLockedFileTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  testing::ScratchDrive drive_;
};

TEST_F(PosixLockedFileTest, ReplaceContentKeepsPermissions) {
  drive_.Write("C:\\Data\\Bank", "old content\r\n");
  fs::permissions(Host("C:\\Data\\Bank"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto file = LockedFile::Open("C:\\data\\bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->ReplaceContent("new\r\n"));
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "new\r\n");
  EXPECT_EQ(fs::status(Host("C:\\Data\\Bank")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(PosixLockedFileTest, ReplaceContentThroughALinkReplacesItsTarget) {
  drive_.Write("C:\\Data\\Real", "old");
  fs::create_symlink(Host("C:\\Data\\Real"), Host("C:\\Data\\Link"));
  auto file = LockedFile::Open("C:\\Data\\Link", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->ReplaceContent("new"));
  EXPECT_TRUE(fs::is_symlink(Host("C:\\Data\\Link")));
  EXPECT_EQ(drive_.Read("C:\\Data\\Real"), "new");
}

// A user who may only read the databank (args: its host path): takes the whole-file lock
// that any reader can take on a descriptor opened for reading (as `flock -x FILE` does), says
// "locked", and holds it until its stdin ends. Says "no writers' lock" first when the writers'
// lock, which needs the file open for writing, is refused to it.
QEL_CHILD_MODE(ReaderLocks) {
  if (!LockedFile::Open(DrivePathOf(args.at(0)), LockedFile::kExclusive, false, milliseconds(0))) {
    std::printf("no writers' lock\n");
  }
  const int fd = open(args.at(0).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

// A user who may only read the databank cannot take the writers' lock, and the whole-file
// lock such a user can take delays no writer.
TEST_F(PosixLockedFileTest, AReaderOnlyUserDelaysNoWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  drive_.Write("C:\\Data\\Bank", "k=1\r\n");
  // The way to the file is open to everyone; the file can be read, not written, by others.
  const fs::path scratch_root = fs::path(drive_.c_root()).parent_path();
  for (fs::path p = Host("C:\\Data");; p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (p == scratch_root) break;
  }
  fs::permissions(Host("C:\\Data\\Bank"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace);
  ChildProcess::Launch launch = ChildModeLaunch("ReaderLocks", {Host("C:\\Data\\Bank")});
  launch.user = ChildProcess::User{65534, 65534};
  launch.stdin_open = true;
  ChildProcess reader(launch);
  ASSERT_TRUE(reader.WaitForOutput(
      [](const std::string& out, const std::string&) { return out.ends_with("locked\n"); },
      seconds(10)))
      << reader.Kill();
  EXPECT_EQ(reader.Out(), "no writers' lock\nlocked\n");

  auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false, milliseconds(200));
  ASSERT_TRUE(file) << file.failure().Text();
  EXPECT_TRUE(file->Append("k2=2\r\n"));
  Release(file);
  reader.CloseStdin();
  EXPECT_EQ(reader.Wait(seconds(10)).code, 0);
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "k=1\r\nk2=2\r\n");
}

// A close request ends the wait for the lock at once, as cancelled.
TEST_F(PosixLockedFileTest, ACloseRequestEndsTheWait) {
  drive_.Write("C:\\Data\\Bank", "content");
  ChildProcess::Launch hold = ChildModeLaunch("HoldLock", {"exclusive"});
  hold.stdin_open = true;
  ChildProcess holder(hold);
  ASSERT_TRUE(holder.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "locked\n"; }, seconds(10)))
      << holder.Kill();
  InstallCloseSignals();
  ASSERT_EQ(raise(SIGTERM), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false, seconds(20));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(TakeCloseRequest());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.kind(), FailureKind::kCancelled);
  EXPECT_LT(waited, seconds(1));
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(10)).code, 0);
}

}  // namespace
}  // namespace qel::platform
