#include "platform/locked_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/clock.h"
#include "platform/close_requests.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/release.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildModeLaunch;
using testing::ChildProcess;
using testing::Release;

class LockedFileTest : public ::testing::Test {
 protected:
  ~LockedFileTest() override { FailNthWriteForTesting(0, 0); }
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  // The names in the folder of C:\Data, hidden ones included.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host("C:\\Data"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  testing::ScratchDrive drive_;
};

TEST_F(LockedFileTest, OpensOnlyWritableRegularFiles) {
  drive_.Write("C:\\Data\\Bank", "content");
  drive_.Write("C:\\Data\\ReadOnly", "frozen");
  fs::permissions(Host("C:\\Data\\ReadOnly"), fs::perms::owner_read | fs::perms::group_read);
  const auto ro_before = StampOf("C:\\Data\\ReadOnly");

  const struct {
    const char* path;
    LockedFile::Mode mode;
    bool create;
    std::optional<FailureKind> failure;
  } cases[] = {
      {"C:\\Data\\Bank", LockedFile::kExclusive, false, std::nullopt},
      {"C:\\DATA\\bank", LockedFile::kShared, false, std::nullopt},
      {"C:\\Data\\ReadOnly", LockedFile::kExclusive, false, FailureKind::kAccess},
      {"C:\\Data\\ReadOnly", LockedFile::kExclusive, true, FailureKind::kAccess},
      {"C:\\Data\\ReadOnly", LockedFile::kShared, false, std::nullopt},
      {"C:\\Data", LockedFile::kExclusive, false, FailureKind::kIsFolder},
      {"C:\\Data", LockedFile::kShared, false, FailureKind::kIsFolder},
      {"C:\\Data\\Missing", LockedFile::kExclusive, false, FailureKind::kNotFound},
      {"C:\\Data\\Missing", LockedFile::kShared, true, FailureKind::kNotFound},
      {"C:\\No\\Folder", LockedFile::kExclusive, true, FailureKind::kNotFound},
      {"Q:\\Bank", LockedFile::kExclusive, true, FailureKind::kUnmapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = LockedFile::Open(c.path, c.mode, c.create);
    EXPECT_EQ(file.ok(), !c.failure.has_value());
    if (!file && c.failure) {
      EXPECT_EQ(file.kind(), *c.failure);
    }
  }
  EXPECT_EQ(StampOf("C:\\Data\\ReadOnly"), ro_before);

  auto created = LockedFile::Open("C:\\Data\\New", LockedFile::kExclusive, true);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ReadAll(), "");
  EXPECT_TRUE(created->Append("line\r\n"));
  EXPECT_TRUE(created->WriteAt(0, "LI"));
  EXPECT_EQ(created->ReadAll(), "LIne\r\n");
  EXPECT_EQ(drive_.Read("C:\\Data\\New"), "LIne\r\n");
}

TEST_F(LockedFileTest, SharedHolderCannotWrite) {
  drive_.Write("C:\\Data\\Bank", "content");
  auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kShared, false);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->WriteAt(0, "X"));
  EXPECT_FALSE(file->Append("X"));
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "content");
}

TEST_F(LockedFileTest, ReplaceContentLeavesNoTemporaryFileAndKeepsTheLock) {
  drive_.Write("C:\\Data\\Bank", "old content\r\n");
  const auto before = StampOf("C:\\Data\\Bank");
  auto file = LockedFile::Open("C:\\data\\bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->ReplaceContent("new\r\n"));

  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "new\r\n");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Bank"});
  const auto after = StampOf("C:\\Data\\Bank");
  ASSERT_TRUE(after);
  EXPECT_NE(after->inode, before->inode);
  EXPECT_GT(after->mtime_ns, before->mtime_ns);
  // The object now holds the new file, still locked.
  EXPECT_EQ(file->Stamp(), after);
  EXPECT_EQ(file->ReadAll(), "new\r\n");
  const auto busy =
      LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false, milliseconds(0));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.kind(), FailureKind::kBusy);
  EXPECT_TRUE(file->Append("more\r\n"));
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "new\r\nmore\r\n");
}

TEST_F(LockedFileTest, AFailedRewriteLeavesTheOldFileWhole) {
  // The steps of a rewrite are: write the temporary file, flush it, rename it over the file.
  for (int failing_step = 1; failing_step <= 4; ++failing_step) {
    SCOPED_TRACE(failing_step);
    drive_.Write("C:\\Data\\Bank", "old content\r\n");
    const auto before = StampOf("C:\\Data\\Bank");
    auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false);
    ASSERT_TRUE(file);
    FailNthWriteForTesting(failing_step, kDiskFullError);
    const Status replaced = file->ReplaceContent("much longer new content\r\n");
    const int error_number = replaced ? 0 : replaced.failure().os_error;
    FailNthWriteForTesting(0, 0);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Bank"});
    if (failing_step <= 3) {
      EXPECT_FALSE(replaced);
      EXPECT_EQ(error_number, kDiskFullError);
      EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "old content\r\n");
      EXPECT_EQ(StampOf("C:\\Data\\Bank"), before);
      // The object still holds the old file and can go on.
      EXPECT_TRUE(file->ReplaceContent("second try\r\n"));
      EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "second try\r\n");
    } else {
      EXPECT_TRUE(replaced);
      EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "much longer new content\r\n");
    }
  }
}

TEST_F(LockedFileTest, FailedWritesInPlaceAndAtTheEndReportFailure) {
  drive_.Write("C:\\Data\\Bank", "content");
  auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  FailNthWriteForTesting(1, kIoError);
  EXPECT_FALSE(file->WriteAt(0, "X"));
  EXPECT_FALSE(file->Append("X"));
  EXPECT_FALSE(AppendToFile("C:\\Data\\Bank", "X"));
  EXPECT_FALSE(CreateExclusive("C:\\Data\\Swap", "X"));
  FailNthWriteForTesting(0, 0);
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "content");
  EXPECT_FALSE(drive_.Exists("C:\\Data\\Swap"));  // a failed create leaves no file behind
}

// Holds the lock of C:\Data\Bank (args: "exclusive" or "shared") until its stdin ends; says
// "locked" on stdout once it holds it.
QEL_CHILD_MODE(HoldLock) {
  const LockedFile::Mode mode =
      args.at(0) == "exclusive" ? LockedFile::kExclusive : LockedFile::kShared;
  auto file = LockedFile::Open("C:\\Data\\Bank", mode, false);
  if (!file) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

// Once its stdin ends, waits for the exclusive lock of C:\Data\Bank; then the file it holds
// must be the one at that name now, holding "new\r\nappended\r\n".
QEL_CHILD_MODE(WaitForTheLock) {
  while (std::getchar() != EOF) {
  }
  auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false);
  if (!file) return 1;
  const auto content = file->ReadAll();
  if (content != "new\r\nappended\r\n") return 2;
  return file->Stamp() == StampOf("C:\\Data\\Bank") ? 0 : 3;
}

// The child mode called name, its stdin a pipe until CloseStdin.
ChildProcess::Launch WithOpenStdin(const std::string& name, const std::vector<std::string>& args) {
  ChildProcess::Launch launch = ChildModeLaunch(name, args);
  launch.stdin_open = true;
  return launch;
}

// A second process holds the lock: waits end with kBusy, and the lock is taken once the
// other process lets go. The wait runs on the real clock even with a fake one installed.
TEST_F(LockedFileTest, ExcludesAnotherProcess) {
  drive_.Write("C:\\Data\\Bank", "content");
  FakeClock fake;
  ScopedClock scoped(fake);
  for (const auto holder_mode : {LockedFile::kExclusive, LockedFile::kShared}) {
    const bool exclusive = holder_mode == LockedFile::kExclusive;
    SCOPED_TRACE(exclusive ? "exclusive holder" : "shared holder");
    ChildProcess holder(WithOpenStdin("HoldLock", {exclusive ? "exclusive" : "shared"}));
    ASSERT_TRUE(holder.WaitForOutput(
        [](const std::string& out, const std::string&) { return out == "locked\n"; }, seconds(10)))
        << holder.Kill();

    const auto busy =
        LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false, milliseconds(50));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.kind(), FailureKind::kBusy);
    auto shared = LockedFile::Open("C:\\Data\\Bank", LockedFile::kShared, false, milliseconds(50));
    EXPECT_EQ(shared.ok(), holder_mode == LockedFile::kShared);
    Release(shared);

    // Released while we wait.
    holder.CloseStdin();
    auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false);
    EXPECT_TRUE(file);
    const ChildProcess::Result released = holder.Wait(seconds(10));
    EXPECT_EQ(released.code, 0) << released;
  }
  EXPECT_EQ(fake.total_slept().count(), 0);
}

// A writer waiting for the lock while the holder replaces the file must end up holding the
// new file (and so see everything the holder wrote), not the old one that was renamed away.
TEST_F(LockedFileTest, AWaitingWriterFollowsTheReplacedFile) {
  drive_.Write("C:\\Data\\Bank", "old\r\n");
  // The waiter goes for the lock once we hold it (when its stdin ends).
  ChildProcess waiter(WithOpenStdin("WaitForTheLock", {}));
  auto holder = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(holder);
  waiter.CloseStdin();
  // Once the waiter has the old file open it is waiting for its lock.
  ASSERT_TRUE(testing::WaitUntilOpenIn(waiter.id(), Host("C:\\Data\\Bank")));

  ASSERT_TRUE(holder->ReplaceContent("new\r\n"));
  ASSERT_TRUE(holder->Append("appended\r\n"));
  Release(holder);
  const ChildProcess::Result waited = waiter.Wait(seconds(10));
  EXPECT_EQ(waited.code, 0) << waited;
}

// A holder that is killed lets go of the lock: the next writer gets through.
TEST_F(LockedFileTest, ALockDiesWithItsHolder) {
  drive_.Write("C:\\Data\\Bank", "content");
  ChildProcess holder(WithOpenStdin("HoldLock", {"exclusive"}));
  ASSERT_TRUE(holder.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "locked\n"; }, seconds(10)))
      << holder.Kill();
  const auto busy =
      LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false, milliseconds(50));
  ASSERT_FALSE(busy);
  const ChildProcess::Result killed = holder.Kill();
  EXPECT_EQ(killed.signal, ChildProcess::kKillSignal) << killed;
  auto file = LockedFile::Open("C:\\Data\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Append("after\r\n"));
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "contentafter\r\n");
}

}  // namespace
}  // namespace qel::platform
