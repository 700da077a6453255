// What the file operations cost the system on Windows (counted through files_test_helper.h):
// a mapped path spelled without asking the system, names found in any letter case without a
// lookup of ours, listings that look only at links, and the change mark of every append.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/drive_path.h"
#include "platform/files.h"
#include "platform/files_test_helper.h"
#include "platform/locked_file.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

class FileCostsTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  // What fn cost the system.
  static FileCallCounts CostOf(const std::function<void()>& fn) {
    const FileCallCounts before = FileCallsForTesting();
    fn();
    return FileCallsForTesting() - before;
  }
  testing::ScratchDrive drive_;
};

TEST_F(FileCostsTest, AMappedPathIsSpelledWithoutAskingTheSystem) {
  EXPECT_EQ(CostOf([] { const MappedPath mapped("C:\\Data\\Bank"); }).total(), 0);
  const MappedPath mapped("C:\\Data\\Bank");
  ASSERT_TRUE(mapped.mapped());
  // The file system finds a name in any letter case: there is no other case to try.
  EXPECT_EQ(CostOf([&] {
              EXPECT_EQ(mapped.host(), mapped.spelled());
              EXPECT_EQ(mapped.OtherCase(), nullptr);
            }).total(),
            0);
}

TEST_F(FileCostsTest, ANameInAnotherLetterCaseCostsWhatTheSpelledOneCosts) {
  drive_.Write("C:\\Data\\Bank", "k=v\r\n");
  const FileCallCounts spelled = CostOf([] { EXPECT_TRUE(StampOf("C:\\Data\\Bank")); });
  const FileCallCounts other = CostOf([] { EXPECT_TRUE(StampOf("C:\\DATA\\bank")); });
  EXPECT_EQ(StampOf("C:\\DATA\\bank"), StampOf("C:\\Data\\Bank"));
  EXPECT_EQ(other.total(), spelled.total());
  EXPECT_EQ(other.reads, 0);
}

TEST_F(FileCostsTest, AKeptMappedPathKnowsWhenItsDriveMovedElsewhere) {
  const std::string c = drive_.c_root();
  const MappedPath kept("C:\\Bank");
  const std::string spelled = kept.spelled();
  EXPECT_EQ(CostOf([&] { EXPECT_TRUE(kept.Refresh()); }).total(), 0);
  const std::string elsewhere = fs::path(c).parent_path().string() + "\\elsewhere";
  drive_.SetEnv("QEL_DRIVE_C", elsewhere);
  EXPECT_FALSE(kept.Refresh());
  EXPECT_NE(MappedPath("C:\\Bank").spelled(), spelled);
  drive_.SetEnv("QEL_DRIVE_C", c);
  EXPECT_TRUE(kept.Refresh());
  EXPECT_EQ(kept.spelled(), spelled);
}

TEST_F(FileCostsTest, ListingLooksOnlyAtLinks) {
  drive_.Write("C:\\List\\f1", "1");
  drive_.Write("C:\\List\\F2", "2");
  fs::create_directories(Host("C:\\List\\Folder"));
  std::size_t listed = 0;
  const FileCallCounts cost = CostOf([&] { listed = ListFiles("C:\\List").value().size(); });
  EXPECT_EQ(listed, 2u);
  EXPECT_EQ(cost.stats, 0);
  EXPECT_EQ(cost.opens, 1);
  EXPECT_EQ(cost.closes, 1);
}

// The change mark on Windows: taken and let go for every change, appends included (the system
// says nothing of when a reader sees the new length against the new bytes).
TEST_F(FileCostsTest, EveryChangeIsMarked) {
  const struct {
    const char* name;
    std::size_t length;  // of the file before the change
    std::function<Status(LockedFile&)> change;
  } cases[] = {
      {"append within a page", 100, [](LockedFile& f) { return f.Append("File9=x\r\n"); }},
      {"append across a page's end", 4090, [](LockedFile& f) { return f.Append("File9=x\r\n"); }},
      {"change in place", 100, [](LockedFile& f) { return f.WriteAt(2, "yy"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.Write("C:\\Bank", std::string(c.length, 'a'));
    auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
    ASSERT_TRUE(file);
    Status changed;
    const FileCallCounts cost = CostOf([&] { changed = c.change(*file); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(cost.locks, 2);
    EXPECT_EQ(file->KnownStamp(), StampOf("C:\\Bank"));
  }
}

}  // namespace
}  // namespace qel::platform
