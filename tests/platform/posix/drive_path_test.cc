// Drive paths on Linux: the default drive C:, Z: as the host's root, folders given through
// links, and the letter-case lookup of names (the host's file system tells case apart).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/drive_path.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

class PosixDrivePathTest : public ::testing::Test {
 protected:
  std::string Scratch() const { return fs::path(drive_.c_root()).parent_path().string(); }
  testing::ScratchDrive drive_;
};

TEST_F(PosixDrivePathTest, DriveZIsTheHostRootAndOtherLettersAreUnmapped) {
  const struct {
    const char* drive_path;
    std::optional<std::string> host;
  } cases[] = {
      {"Z:\\tmp\\x", std::string("/tmp/x")},
      {"z:\\", std::string("/")},
      {"Z:\\..\\etc", std::string("/etc")},
      {"E:\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive_path);
    EXPECT_EQ(HostPathOf(c.drive_path), c.host);
  }
  for (const char* path : {"Z:\\tmp", "Z:\\"}) {
    SCOPED_TRACE(path);
    auto host = HostPathOf(path);
    ASSERT_TRUE(host);
    EXPECT_EQ(DrivePathOf(*host), path);
  }
}

TEST_F(PosixDrivePathTest, DefaultDriveCLivesUnderXdgDataHomeAndIsCreated) {
  drive_.SetEnv("QEL_DRIVE_C", std::nullopt);
  drive_.SetEnv("XDG_DATA_HOME", Scratch() + "/xdg");
  EXPECT_EQ(HostPathOf("C:\\FileLoc"), Scratch() + "/xdg/qel/drive_c/FileLoc");
  EXPECT_TRUE(fs::is_directory(Scratch() + "/xdg/qel/drive_c"));

  // Without XDG_DATA_HOME (or with a relative one, which does not count) it is under HOME.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    drive_.SetEnv("XDG_DATA_HOME", xdg);
    drive_.SetEnv("HOME", Scratch() + "/home");
    EXPECT_EQ(DriveFolder('C'), Scratch() + "/home/.local/share/qel/drive_c");
    EXPECT_TRUE(fs::is_directory(Scratch() + "/home/.local/share/qel/drive_c"));
  }
}

// The Z: form of a host path: "Z:" and the path with "\" separators.
std::string UnderZ(std::string host) {
  for (char& ch : host) {
    if (ch == '/') ch = '\\';
  }
  return "Z:" + host;
}

TEST_F(PosixDrivePathTest, HostPathsOutsideTheMappedDrivesComeBackUnderZ) {
  const std::string c = drive_.c_root();
  const struct {
    std::string host;
    std::string drive_path;
  } cases[] = {
      {c + "x/FileLoc", UnderZ(c + "x/FileLoc")},  // a sibling whose name begins alike
      {"/tmp", "Z:\\tmp"},
      {"/", "Z:\\"},
      {"/usr//lib/", "Z:\\usr\\lib"},
  };
  for (const auto& host : cases) {
    SCOPED_TRACE(host.host);
    EXPECT_EQ(DrivePathOf(host.host), host.drive_path);
  }
}

TEST_F(PosixDrivePathTest, FindsADriveFolderGivenThroughASymbolicLink) {
  fs::create_symlink(drive_.c_root(), Scratch() + "/c-link");
  drive_.SetEnv("QEL_DRIVE_C", Scratch() + "/c-link");
  EXPECT_EQ(DrivePathOf(drive_.c_root() + "/Apps/PM"), "C:\\Apps\\PM");
  EXPECT_EQ(DrivePathOf(Scratch() + "/c-link/Apps"), "C:\\Apps");
}

TEST_F(PosixDrivePathTest, ExistingNamesMatchWithoutRegardToCase) {
  const std::string c = drive_.c_root();
  drive_.Write("C:\\Apps\\PM\\Status.db", "x");
  drive_.Write("C:\\Twins\\README", "upper");
  drive_.Write("C:\\Twins\\readme", "lower");
  drive_.Write("C:\\Twins\\ReadMe.txt", "mixed");
  const struct {
    const char* path;
    std::string host;
  } cases[] = {
      {"C:\\Apps\\PM\\Status.db", c + "/Apps/PM/Status.db"},
      {"C:\\APPS\\pm\\STATUS.DB", c + "/Apps/PM/Status.db"},
      {"C:\\apps\\pm\\New File", c + "/Apps/PM/New File"},  // a new name keeps its case
      {"C:\\apps\\NEW\\Deeper\\x", c + "/Apps/NEW/Deeper/x"},
      {"C:\\Twins\\readme", c + "/Twins/readme"},  // the exact match wins
      {"C:\\Twins\\README", c + "/Twins/README"},  // the exact match wins
      {"C:\\Twins\\Readme", c + "/Twins/README"},  // else the first in byte order
      {"C:\\twins\\readme.TXT", c + "/Twins/ReadMe.txt"},
  };
  for (const auto& lookup : cases) {
    SCOPED_TRACE(lookup.path);
    EXPECT_EQ(HostPathOf(lookup.path), lookup.host);
  }
}

}  // namespace
}  // namespace qel::platform
