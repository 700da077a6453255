// The writers' lock on Linux: what a rewrite keeps of the file (its permissions), and a
// rewrite through a symbolic link.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/locked_file.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace qel::platform
