// What a read tells of its file's stamp (settled or racy), and the stamp a writer knows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/files_test_helper.h"
#include "platform/locked_file.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

class FileStampsTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  // What fn cost the system.
  static FileCallCounts CostOf(const std::function<void()>& fn) {
    const FileCallCounts before = FileCallsForTesting();
    fn();
    return FileCallsForTesting() - before;
  }
  void SetTime(const std::string& drive_path, std::chrono::hours from_now) const {
    // Moves the modification time relative to now on the file clock; negative hours put it in the
    // past.
    fs::last_write_time(Host(drive_path), fs::file_time_type::clock::now() + from_now);
  }
  testing::ScratchDrive drive_;
};

struct SettledCase {
  const char* name;
  int hours_from_now;  // the file's modification time
  bool settled;
};

TEST_F(FileStampsTest, AReadSaysWhetherItsStampIsSettled) {
  // A modification time ahead of the clock counts as not settled; one an hour or a day in the past
  // counts as settled.
  const SettledCase cases[] = {
      {"an hour old", -1, true},
      {"a day old", -24, true},
      {"an hour ahead", 1, false},
  };
  for (const SettledCase& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.Write("C:\\Bank", "k=v\r\n");
    SetTime("C:\\Bank", std::chrono::hours(c.hours_from_now));
    const Result<FileContent> content = ReadFileContent("C:\\Bank");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->bytes, "k=v\r\n");
    EXPECT_EQ(content->stamp, StampOf("C:\\Bank"));
    EXPECT_EQ(content->settled, c.settled);
    // A locked read of the same file must report the same settledness and stamp as the plain read.
    auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
    ASSERT_TRUE(file);
    const Result<FileContent> locked = file->ReadContent();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->settled, c.settled);
    EXPECT_EQ(locked->stamp, content->stamp);
  }
  EXPECT_FALSE(ReadFileContent("C:\\Missing"));
}

TEST_F(FileStampsTest, TheWriterKnowsItsStampWithoutAskingAgain) {
  drive_.Write("C:\\Bank", "key=value\r\n");
  auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->KnownStamp(), StampOf("C:\\Bank"));
  // The call costs zero file calls, so the known stamp is held by the object rather than asked of
  // the system.
  EXPECT_EQ(CostOf([&] { (void)file->KnownStamp(); }).total(), 0);
  // After an append, an in-place write and a full replacement, the held stamp must still match a
  // fresh StampOf.
  ASSERT_TRUE(file->Append("a=b\r\n"));
  EXPECT_EQ(file->KnownStamp(), StampOf("C:\\Bank"));
  ASSERT_TRUE(file->WriteAt(4, "VALUE"));
  EXPECT_EQ(file->KnownStamp(), StampOf("C:\\Bank"));
  ASSERT_TRUE(file->ReplaceContent("new=content\r\n"));
  EXPECT_EQ(file->KnownStamp(), StampOf("C:\\Bank"));
  EXPECT_EQ(file->KnownStamp(), file->Stamp());
}

// An append lands at the end as it is when the bytes are written: bytes another program
// appended meanwhile (ignoring the lock) are kept, and the known stamp's length says so.
TEST_F(FileStampsTest, AnAppendKeepsWhatAnotherProgramAppendedMeanwhile) {
  drive_.Write("C:\\Bank", "a=1\r\n");
  auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  {
    // A second writer in append mode, ignoring the lock, adds a line before our append.
    std::ofstream other(Host("C:\\Bank"), std::ios::binary | std::ios::app);
    other << "b=2\r\n";
    ASSERT_TRUE(other.flush());
  }
  ASSERT_TRUE(file->Append("c=3\r\n"));
  EXPECT_EQ(drive_.Read("C:\\Bank"), "a=1\r\nb=2\r\nc=3\r\n");
  // Three lines of five bytes each make 15, so the known stamp counts the other writer's bytes as
  // well.
  EXPECT_EQ(file->KnownStamp().size, 15);
}

}  // namespace
}  // namespace qel::platform
