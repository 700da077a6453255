// Files on Linux: symbolic links, pipes, and names that differ only in letter case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class PosixFilesTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  testing::ScratchDrive drive_;
};

TEST_F(PosixFilesTest, LinksAreFollowedByTheQuestionsAndNamedAsThemselves) {
  drive_.Write("C:\\Data\\Bank.db", "12345");
  fs::create_symlink(Host("C:\\Data\\Bank.db"), Host("C:\\Data\\link"));
  fs::create_symlink(Host("C:\\Data\\gone"), Host("C:\\Data\\dangling"));
  const struct {
    const char* path;
    bool file, directory, any;
    std::optional<std::int64_t> length;
    const char* name_found;
  } cases[] = {
      {"C:\\Data\\link", true, false, true, 5, "link"},
      {"C:\\Data\\dangling", false, false, true, std::nullopt, "dangling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.file);
    EXPECT_EQ(DirectoryExists(c.path), c.directory);
    EXPECT_EQ(PathExists(c.path), c.any);
    EXPECT_EQ(FileLength(c.path), c.length);
    EXPECT_EQ(NameAsFound(c.path), c.name_found);
    EXPECT_EQ(StampOf(c.path).has_value(), c.file);
  }
}

TEST_F(PosixFilesTest, ListsCaseTwinsAndLinksToFilesButNoPipes) {
  for (const char* name : {"b.txt", "A.txt", "a.TXT", "C", ".hidden", "Zeta", "_under", "10"}) {
    drive_.Write(std::string("C:\\List\\") + name, "x");
  }
  fs::create_directories(Host("C:\\List\\Folder"));
  fs::create_directories(Host("C:\\List\\.hidden-folder"));
  fs::create_symlink(Host("C:\\List\\b.txt"), Host("C:\\List\\link-to-file"));
  fs::create_symlink(Host("C:\\List\\Folder"), Host("C:\\List\\link-to-folder"));
  fs::create_symlink(Host("C:\\List\\gone"), Host("C:\\List\\dangling"));
  ASSERT_EQ(mkfifo(Host("C:\\List\\pipe").c_str(), 0600), 0);

  const auto names = ListFiles("C:\\list\\");
  ASSERT_TRUE(names);
  // Names equal without regard to case come in byte order.
  EXPECT_THAT(*names,
              ElementsAre("10", "_under", "A.txt", "a.TXT", "b.txt", "C", "link-to-file", "Zeta"));
}

TEST_F(PosixFilesTest, RenameNeverReplacesADanglingLink) {
  drive_.Write("C:\\from", "source");
  fs::create_symlink(Host("C:\\gone"), Host("C:\\dangling"));
  EXPECT_FALSE(RenameNoReplace("C:\\from", "C:\\dangling"));
  EXPECT_EQ(drive_.Read("C:\\from"), "source");
  EXPECT_FALSE(fs::exists(Host("C:\\gone")));
}

TEST_F(PosixFilesTest, CreateExclusiveNeverFollowsALink) {
  drive_.Write("C:\\Target", "target");
  fs::create_symlink(Host("C:\\Target"), Host("C:\\Planted"));
  fs::create_symlink(Host("C:\\WouldBeCreated"), Host("C:\\Dangling"));
  for (const char* path : {"C:\\Planted", "C:\\Dangling"}) {
    SCOPED_TRACE(path);
    const Status created = CreateExclusive(path, "new");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.kind(), FailureKind::kBusy);
  }
  EXPECT_EQ(drive_.Read("C:\\Target"), "target");
  EXPECT_FALSE(fs::exists(Host("C:\\WouldBeCreated")));
}

TEST_F(PosixFilesTest, DeleteRemovesALinkButNotItsTarget) {
  drive_.Write("C:\\Target", "target");
  fs::create_symlink(Host("C:\\Target"), Host("C:\\Link"));
  EXPECT_TRUE(DeleteFile("C:\\Link"));
  EXPECT_EQ(drive_.Read("C:\\Target"), "target");
}

TEST_F(PosixFilesTest, NamesOfAnotherCaseAreNewFiles) {
  ASSERT_TRUE(AppendToFile("C:\\Log.txt", "x"));
  ASSERT_TRUE(AppendToFile("C:\\log.TXT", "y"));  // the existing file, whatever the case
  EXPECT_FALSE(fs::exists(Host("C:\\log.TXT")));
  EXPECT_TRUE(MakeDirectories("C:\\APPS\\New"));
  EXPECT_FALSE(fs::exists(Host("C:\\APPS")));
}

}  // namespace
}  // namespace qel::platform
