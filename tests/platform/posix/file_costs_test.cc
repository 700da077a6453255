// What the file operations cost the system on Linux (counted through files_test_helper.h):
// the letter-case lookup only when the spelling finds nothing, listings, and the change mark of
// appends. (What reads tell of racy stamps, and the writer's known stamp: file_stamps_test.cc.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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
using ::testing::ElementsAre;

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

TEST_F(FileCostsTest, AFileAsSpelledCostsOneLookAndNoLookup) {
  drive_.Write("C:\\Data\\Bank", "k=v\r\n");
  EXPECT_EQ(CostOf([] { const MappedPath mapped("C:\\Data\\Bank"); }).total(), 0);
  const struct {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"StampOf", [] { return StampOf("C:\\Data\\Bank").has_value(); }},
      {"FileExists", [] { return FileExists("C:\\Data\\Bank"); }},
      {"PathExists", [] { return PathExists("C:\\Data\\Bank"); }},
      {"FileLength", [] { return FileLength("C:\\Data\\Bank").has_value(); }},
      {"NameAsFound", [] { return NameAsFound("C:\\Data\\Bank") == "Bank"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool answer = false;
    const FileCallCounts cost = CostOf([&] { answer = c.call(); });
    EXPECT_TRUE(answer);
    EXPECT_EQ(cost.stats, 1);
    EXPECT_EQ(cost.total(), 1);
  }
}

TEST_F(FileCostsTest, AnotherLetterCaseIsLookedUpOnlyWhenTheSpellingFindsNothing) {
  drive_.Write("C:\\Data\\Bank", "k=v\r\n");
  const FileCallCounts cost = CostOf([] {
    EXPECT_EQ(StampOf("C:\\DATA\\BANK"), StampOf("C:\\Data\\Bank"));
    EXPECT_EQ(NameAsFound("c:\\data\\bank"), "Bank");
    EXPECT_EQ(ReadFile("C:\\data\\BANK").value_or(""), "k=v\r\n");
  });
  EXPECT_GT(cost.opens, 1);  // the folders' listings
  EXPECT_FALSE(StampOf("C:\\Data\\Missing"));
  EXPECT_FALSE(StampOf("C:\\Nowhere\\Bank"));
}

TEST_F(FileCostsTest, AWriterCreatingAFileOpensTheOneOfAnotherCase) {
  drive_.Write("C:\\Data\\Bank", "k=v\r\n");
  {
    auto file = LockedFile::Open("C:\\DATA\\BANK", LockedFile::kExclusive, /*create=*/true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Append("n=w\r\n"));
  }
  ASSERT_TRUE(AppendToFile("C:\\data\\bank", "x=y\r\n"));
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "k=v\r\nn=w\r\nx=y\r\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Host("C:\\Data"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ElementsAre("Bank"));
  // A file missing in every case is created as spelled.
  ASSERT_TRUE(LockedFile::Open("C:\\DATA\\New", LockedFile::kExclusive, /*create=*/true));
  EXPECT_TRUE(fs::exists(Host("C:\\Data\\New")));
}

TEST_F(FileCostsTest, ListingLooksOnlyAtLinksAndEntriesOfUnknownKind) {
  for (int i = 0; i < 50; ++i) drive_.Write("C:\\List\\f" + std::to_string(i), "");
  fs::create_directories(Host("C:\\List\\Folder"));
  fs::create_symlink(Host("C:\\List\\f1"), Host("C:\\List\\link"));
  std::size_t listed = 0;
  const FileCallCounts cost = CostOf([&] { listed = ListFiles("C:\\List").value().size(); });
  EXPECT_EQ(listed, 51u);
  EXPECT_EQ(cost.opens, 1);
  // The link, followed; on a file system whose listing says nothing of its entries, each one.
  EXPECT_TRUE(cost.stats == 1 || cost.stats == 52) << cost.stats;
}

// A MappedPath kept from one operation to the next (as the store keeps the one it used last)
// knows, without a system call, whether the environment still maps its drive the same.
TEST_F(FileCostsTest, AKeptMappedPathKnowsWhenItsDriveMovedElsewhere) {
  const std::string c = drive_.c_root();
  const std::string elsewhere = fs::path(c).parent_path().string() + "/elsewhere";
  const MappedPath kept("C:\\Data\\Bank");
  const std::string spelled = kept.spelled();
  EXPECT_EQ(CostOf([&] { EXPECT_TRUE(kept.Refresh()); }).total(), 0);
  drive_.SetEnv("QEL_DRIVE_C", elsewhere);
  EXPECT_FALSE(kept.Refresh());
  EXPECT_EQ(MappedPath("C:\\Data\\Bank").spelled(), elsewhere + "/Data/Bank");
  drive_.SetEnv("QEL_DRIVE_C", elsewhere + "/");
  EXPECT_FALSE(kept.Refresh());
  drive_.SetEnv("QEL_DRIVE_C", c);
  EXPECT_TRUE(kept.Refresh());
  EXPECT_EQ(kept.spelled(), spelled);
  // A drive that no variable names is spelled anew to be compared.
  const MappedPath root("Z:\\tmp");
  EXPECT_TRUE(root.Refresh());
}

// The change mark: always for a change in place; for an append only when it crosses a page
// (where the length could be seen to grow before all of its bytes are in).
TEST_F(FileCostsTest, AnAppendWithinAPageIsNotMarked) {
  const struct {
    const char* name;
    std::size_t length;  // of the file before the change
    std::function<Status(LockedFile&)> change;
    std::int64_t locks;
  } cases[] = {
      {"append within a page", 100, [](LockedFile& f) { return f.Append("File9=x\r\n"); }, 0},
      {"append up to a page's end", 4096 - 9, [](LockedFile& f) { return f.Append("File9=x\r\n"); },
       0},
      {"append across a page's end", 4090, [](LockedFile& f) { return f.Append("File9=x\r\n"); },
       2},
      {"append into the next page", 4096, [](LockedFile& f) { return f.Append("File9=x\r\n"); }, 0},
      {"change in place", 100, [](LockedFile& f) { return f.WriteAt(2, "yy"); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.Write("C:\\Bank", std::string(c.length, 'a'));
    auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
    ASSERT_TRUE(file);
    Status changed;
    const FileCallCounts cost = CostOf([&] { changed = c.change(*file); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(cost.locks, c.locks);
  }
}

}  // namespace
}  // namespace qel::platform
