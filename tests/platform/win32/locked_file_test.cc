// The writers' lock and the crash-safe replace on Windows: a replace that another program
// refuses for a while (it holds the databank open without delete sharing), the lock's byte far
// past the data, and what the new file keeps of the old one.
#include "platform/locked_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/close_requests.h"
#include "platform/close_requests_test_helper.h"
#include "platform/files.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/release.h"
#include "support/scratch.h"
#include "support/win32/file_holder.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildModeLaunch;
using testing::ChildProcess;
using testing::Release;

std::wstring Wide(const std::string& text) { return fs::path(text).wstring(); }

// Prints the whole host file args[0], read from its start to its end.
QEL_CHILD_MODE(ReadWhole) {
  const Result<std::string> bytes = ReadFile(args.at(0));
  if (!bytes) return 1;
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
  return 0;
}

class Win32LockedFileTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  // Starts another program that holds C:\Data\Bank open, and waits until it holds it.
  ChildProcess StartHolder(
      const std::string& how_long,
      testing::HolderSharing sharing = testing::HolderSharing::kWithoutDelete) {
    return testing::StartFileHolder(Host(kBank), how_long, sharing);
  }
  static constexpr const char* kBank = "C:\\Data\\Bank";
  testing::ScratchDrive drive_;
};

// The family's programs hold a databank open without delete sharing for a moment: the replace
// is refused meanwhile and tried again, and goes through once they let go.
TEST_F(Win32LockedFileTest, ReplaceWaitsForAProgramThatHoldsTheFileWithoutDeleteSharing) {
  drive_.Write(kBank, "old\r\n");
  auto file = LockedFile::Open(kBank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ChildProcess holder = StartHolder("1500");
  ASSERT_TRUE(file->ReplaceContent("new\r\n", seconds(60)));
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_EQ(drive_.Read(kBank), "new\r\n");
  EXPECT_EQ(testing::NamesIn(Host("C:\\Data")), std::vector<std::string>{"Bank"});
  EXPECT_TRUE(file->Append("more\r\n"));
  EXPECT_EQ(drive_.Read(kBank), "new\r\nmore\r\n");
}

// A program that never lets go: the replace gives up after its wait, says so, and leaves the
// old content whole, no temporary file, and the old file still held.
TEST_F(Win32LockedFileTest, ReplaceGivesUpAfterItsWaitLeavingTheOldContent) {
  drive_.Write(kBank, "old\r\n");
  auto file = LockedFile::Open(kBank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ChildProcess holder = StartHolder("stdin");
  const Status replaced = file->ReplaceContent("new\r\n", milliseconds(300));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.kind(), FailureKind::kBusy);
  EXPECT_NE(replaced.failure().Text().find("without delete sharing"), std::string::npos)
      << replaced.failure().Text();
  EXPECT_EQ(drive_.Read(kBank), "old\r\n");
  EXPECT_EQ(testing::NamesIn(Host("C:\\Data")), std::vector<std::string>{"Bank"});
  EXPECT_TRUE(file->Append("kept\r\n"));
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_TRUE(file->ReplaceContent("new\r\n"));
  EXPECT_EQ(drive_.Read(kBank), "new\r\n");
}

// A reader that shares delete never stops a replace, however long it keeps the file open: where
// the rename with POSIX semantics is missing (Wine), the replace tries the rename that keeps the
// name filled for a moment, then goes through ReplaceFileW.
TEST_F(Win32LockedFileTest, AReaderThatSharesDeleteNeverStopsTheReplace) {
  drive_.Write(kBank, "old\r\n");
  auto file = LockedFile::Open(kBank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ChildProcess holder = StartHolder("stdin", testing::HolderSharing::kWithDelete);
  ASSERT_TRUE(file->ReplaceContent("new\r\n", milliseconds(300)));
  EXPECT_EQ(drive_.Read(kBank), "new\r\n");
  EXPECT_TRUE(file->Append("more\r\n"));
  EXPECT_EQ(drive_.Read(kBank), "new\r\nmore\r\n");
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  // The old file, which ReplaceFileW could only mark for deletion, goes with the reader's handle.
  EXPECT_EQ(testing::NamesIn(Host("C:\\Data")), std::vector<std::string>{"Bank"});
}

// ---- Close requests end the waits

// A close request that arrives while this process waits (noted 200 ms into the wait, as the
// console's Ctrl-C would note it: under Wine a test has no console to press it in).
class CloseRequestDuringTheWait {
 public:
  CloseRequestDuringTheWait() {
    InstallCloseSignals();
    noter_ = std::thread([] {
      std::this_thread::sleep_for(milliseconds(200));
      NoteCloseRequestForTesting();
    });
  }
  ~CloseRequestDuringTheWait() {
    noter_.join();
    TakeCloseRequest();
  }

 private:
  std::thread noter_;
};

// The wait for the writers' mutex ends at once on a close request, long before its bound.
TEST_F(Win32LockedFileTest, ACloseRequestEndsTheWaitForTheLock) {
  drive_.Write(kBank, "content");
  ChildProcess::Launch hold = ChildModeLaunch("HoldLock", {"exclusive"});
  hold.stdin_open = true;
  ChildProcess holder(hold);
  ASSERT_TRUE(holder.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "locked\n"; }, seconds(30)))
      << holder.Kill();
  const auto start = std::chrono::steady_clock::now();
  Result<LockedFile> file = Failure{};
  {
    CloseRequestDuringTheWait request;
    file = LockedFile::Open(kBank, LockedFile::kExclusive, false, seconds(60));
    EXPECT_TRUE(CloseRequested());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.kind(), FailureKind::kCancelled);
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_EQ(drive_.Read(kBank), "content");
}

// The tries of a refused replace end at once on a close request: the old content stays whole,
// the copy goes, and the file is still held.
TEST_F(Win32LockedFileTest, ACloseRequestEndsTheTriesOfARefusedReplace) {
  drive_.Write(kBank, "old\r\n");
  auto file = LockedFile::Open(kBank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ChildProcess holder = StartHolder("stdin");
  const auto start = std::chrono::steady_clock::now();
  Status replaced;
  {
    CloseRequestDuringTheWait request;
    replaced = file->ReplaceContent("new\r\n", seconds(60));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.kind(), FailureKind::kCancelled);
  EXPECT_EQ(drive_.Read(kBank), "old\r\n");
  EXPECT_EQ(testing::NamesIn(Host("C:\\Data")), std::vector<std::string>{"Bank"});
  EXPECT_TRUE(file->Append("kept\r\n"));
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_EQ(drive_.Read(kBank), "old\r\nkept\r\n");
}

// The lock covers one byte at kLockOffset, so it never stands in the way of a reader: another
// handle locks (and so could read) every byte of the data, but not the lock's byte.
TEST_F(Win32LockedFileTest, TheLockCoversOnlyAByteFarPastTheData) {
  drive_.Write(kBank, "key=value\r\n");
  auto file = LockedFile::Open(kBank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  const HANDLE other = CreateFileW(Wide(Host(kBank)).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED data{};
  EXPECT_TRUE(
      LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1 << 20, 0, &data));
  UnlockFileEx(other, 0, 1 << 20, 0, &data);
  OVERLAPPED lock_byte{};
  lock_byte.Offset = static_cast<DWORD>(LockedFile::kLockOffset & 0xFFFFFFFF);
  lock_byte.OffsetHigh = static_cast<DWORD>(LockedFile::kLockOffset >> 32);
  EXPECT_FALSE(LockFileEx(other, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lock_byte));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  CloseHandle(other);

  const ChildProcess::Result read = ChildProcess::Run(ChildModeLaunch("ReadWhole", {kBank}));
  EXPECT_EQ(read.code, 0) << read;
  EXPECT_EQ(read.out, "key=value\r\n");
}

// The new file is the databank as it was apart from its content: not hidden (as the copy was
// until it took the name), with the old one's attributes.
TEST_F(Win32LockedFileTest, ReplaceKeepsTheAttributesAndShowsTheNewFile) {
  drive_.Write(kBank, "old\r\n");
  const std::wstring bank = Wide(Host(kBank));
  ASSERT_TRUE(SetFileAttributesW(bank.c_str(), FILE_ATTRIBUTE_ARCHIVE));
  auto file = LockedFile::Open(kBank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->ReplaceContent("new\r\n"));
  EXPECT_EQ(GetFileAttributesW(bank.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  Release(file);
  const auto listed = ListFiles("C:\\Data");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"Bank"});
}

// A databank whose name begins with "." is made hidden, as listings on Windows skip by that
// attribute; a hidden copy that takes a name without the dot is shown.
TEST_F(Win32LockedFileTest, DotNamesAreMadeHiddenAndShownWhenRenamed) {
  ASSERT_TRUE(MakeDirectories("C:\\Data"));
  ASSERT_TRUE(CreateExclusive("C:\\Data\\.Other.1.new", "x=1\r\n"));
  EXPECT_NE(
      GetFileAttributesW(Wide(Host("C:\\Data\\.Other.1.new")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_TRUE(ListFiles("C:\\Data")->empty());
  ASSERT_TRUE(RenameNoReplace("C:\\Data\\.Other.1.new", "C:\\Data\\Other"));
  EXPECT_EQ(GetFileAttributesW(Wide(Host("C:\\Data\\Other")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(*ListFiles("C:\\Data"), std::vector<std::string>{"Other"});
}

}  // namespace
}  // namespace qel::platform
