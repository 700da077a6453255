// The start-up on Linux: the user's own temporary folder, when the start-up has to make it, is
// made for the user alone whatever the umask lets through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "databank/databank.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

namespace fs = std::filesystem;

class PosixStartUpTest : public StoreTest {};

TEST_F(PosixStartUpTest, UsersOwnFolderIsMadeForTheUserAlone) {
  fs::remove_all(drive_.Host("C:\\TEMP"));
  drive_.Write("C:\\FileLoc", "");
  NewStore();
  const mode_t mask = umask(0);
  const std::string folder = DatabankTempDir();  // the start-up, here
  umask(mask);
  EXPECT_EQ(folder, "C:\\Temp");
  const fs::path made = drive_.Host("C:\\Temp");
  ASSERT_TRUE(fs::is_directory(made));
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace qel::databank::testing
