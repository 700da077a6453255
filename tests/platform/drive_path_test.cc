#include "platform/drive_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

struct ParseCase {
  const char* text;
  char drive;
  bool rooted;
  std::vector<std::string> parts;
};

TEST(ParseDrivePathTest, NormalisesSeparatorsDotsAndDrive) {
  const ParseCase cases[] = {
      {"C:\\Apps\\PM\\STATUS", 'C', true, {"Apps", "PM", "STATUS"}},
      {"C:\\Apps\\PM\\\\STATUS", 'C', true, {"Apps", "PM", "STATUS"}},
      {"c:/Apps//PM/./STATUS\\", 'C', true, {"Apps", "PM", "STATUS"}},
      {"C:\\Apps\\..\\FileLoc", 'C', true, {"FileLoc"}},
      {"C:\\..\\..\\FileLoc", 'C', true, {"FileLoc"}},
      {"C:\\a\\b\\..\\..\\..\\c", 'C', true, {"c"}},
      {"C:\\", 'C', true, {}},
      {"C:", 'C', false, {}},
      {"z:\\tmp", 'Z', true, {"tmp"}},
      {"Apps\\PM", 0, false, {"Apps", "PM"}},
      {"\\FileLoc", 0, true, {"FileLoc"}},
      {"", 0, false, {}},
      {"1:\\x", 0, false, {"1:", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedDrivePath parsed = ParseDrivePath(c.text);
    EXPECT_EQ(parsed.drive, c.drive);
    EXPECT_EQ(parsed.rooted, c.rooted);
    EXPECT_THAT(parsed.parts, ElementsAreArray(c.parts));
  }
}

TEST(ParseDrivePathTest, AbsoluteDrivePathsNameTheirDrive) {
  for (const char* path : {"C:\\Temp", "c:/x", "D:", "Z:\\", "C:\\..\\x"}) {
    EXPECT_TRUE(IsAbsoluteDrivePath(path)) << path;
  }
  for (const char* path : {"", "tmp", "\\Temp", "/tmp", "my:file", "C:tmp", "1:\\x", ":", "C"}) {
    EXPECT_FALSE(IsAbsoluteDrivePath(path)) << path;
  }
}

class DrivePathTest : public ::testing::Test {
 protected:
  std::string Scratch() const { return fs::path(drive_.c_root()).parent_path().string(); }
  testing::ScratchDrive drive_;
};

TEST_F(DrivePathTest, MapsDrivePathsToHostPaths) {
  const std::string c = drive_.c_root();
  drive_.SetEnv("QEL_DRIVE_D", Scratch() + "/d/");
  const struct {
    const char* drive_path;
    std::optional<std::string> host;
  } cases[] = {
      {"C:\\FileLoc", c + "/FileLoc"},
      {"c:\\FileLoc", c + "/FileLoc"},
      {"C:\\", c},
      {"C:", c},
      {"C:\\Apps\\PM\\\\STATUS", c + "/Apps/PM/STATUS"},
      {"C:\\Apps/PM/STATUS", c + "/Apps/PM/STATUS"},
      {"C:\\..\\..\\etc\\passwd", c + "/etc/passwd"},
      {"C:\\Apps\\..\\..\\FileLoc", c + "/FileLoc"},
      {"D:\\x", Scratch() + "/d/x"},
      {"Z:\\tmp\\x", std::string("/tmp/x")},
      {"z:\\", std::string("/")},
      {"Z:\\..\\etc", std::string("/etc")},
      {"Q:\\FileLoc", std::nullopt},
      {"E:\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive_path);
    EXPECT_EQ(HostPathOf(c.drive_path), c.host);
  }
  EXPECT_FALSE(DriveFolder('Q'));
  EXPECT_EQ(DriveFolder('c'), c);
}

TEST_F(DrivePathTest, DefaultDriveCLivesUnderXdgDataHomeAndIsCreated) {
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

TEST_F(DrivePathTest, MapsHostPathsBackUnderTheLongestMappedPrefix) {
  const std::string c = drive_.c_root();
  drive_.SetEnv("QEL_DRIVE_D", c + "/Apps");
  const struct {
    std::string host;
    std::string drive_path;
  } cases[] = {
      {c, "C:\\"},
      {c + "/", "C:\\"},
      {c + "/FileLoc", "C:\\FileLoc"},
      {c + "//Temp/./x/../STATUS", "C:\\Temp\\STATUS"},
      {c + "/Apps/PM", "D:\\PM"},  // D: is the longer prefix
      {c + "/Apps", "D:\\"},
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

TEST_F(DrivePathTest, RoundTripsThroughTheHost) {
  drive_.Write("C:\\Apps\\PM\\STATUS", "x");
  for (const char* path :
       {"C:\\Apps\\PM\\STATUS", "C:\\Apps\\PM", "C:\\", "C:\\New\\File", "Z:\\tmp", "Z:\\"}) {
    SCOPED_TRACE(path);
    auto host = HostPathOf(path);
    ASSERT_TRUE(host);
    EXPECT_EQ(DrivePathOf(*host), path);
  }
}

TEST_F(DrivePathTest, FindsADriveFolderGivenThroughASymbolicLink) {
  fs::create_symlink(drive_.c_root(), Scratch() + "/c-link");
  drive_.SetEnv("QEL_DRIVE_C", Scratch() + "/c-link");
  EXPECT_EQ(DrivePathOf(drive_.c_root() + "/Apps/PM"), "C:\\Apps\\PM");
  EXPECT_EQ(DrivePathOf(Scratch() + "/c-link/Apps"), "C:\\Apps");
}

TEST_F(DrivePathTest, RelativePathsStartAtTheCurrentDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(drive_.c_root() + "/Apps");
  const std::string c = drive_.c_root();
  const struct {
    const char* path;
    std::string host;
  } cases[] = {
      {"PM\\STATUS", c + "/Apps/PM/STATUS"},
      {"STATUS", c + "/Apps/STATUS"},
      {".\\PM", c + "/Apps/PM"},
      {"..\\FileLoc", c + "/FileLoc"},
      {"..\\..\\..\\FileLoc", c + "/FileLoc"},  // never above the drive's root
      {"\\FileLoc", c + "/FileLoc"},            // the root of the current drive
  };
  for (const auto& rel : cases) {
    SCOPED_TRACE(rel.path);
    EXPECT_EQ(HostPathOf(rel.path), rel.host);
  }
  fs::current_path(saved);
}

TEST_F(DrivePathTest, ExistingNamesMatchWithoutRegardToCase) {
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

// The spelled path is the mapped path whenever nothing of another letter case is in the way,
// so a stamp found under it is the stamp of the file HostPathOf names; the lookup is still
// made when nothing is found as spelled.
TEST_F(DrivePathTest, SpelledPathIsTheMappedPathUnlessOnlyAnotherCaseExists) {
  const std::string c = drive_.c_root();
  drive_.SetEnv("QEL_DRIVE_D", Scratch() + "/d/");
  drive_.Write("C:\\Apps\\PM\\Status.db", "x");
  for (const char* path :
       {"C:\\FileLoc", "c:\\FileLoc", "C:\\", "C:", "C:\\Apps\\PM\\\\Status.db",
        "C:\\Apps/PM/./Status.db", "C:\\..\\..\\etc\\passwd", "C:\\Apps\\..\\..\\FileLoc",
        "C:\\a\\b\\..\\..\\..\\c", "D:\\x", "Z:\\tmp\\x", "z:\\", "Z:\\..\\etc"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SpelledHostPathOf(path), HostPathOf(path));
  }
  const std::string with_nul("C:\\Apps\0\\PM", 11);
  for (const std::string& path :
       std::vector<std::string>{"Q:\\FileLoc", "Apps\\PM", "\\FileLoc", "", with_nul}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SpelledHostPathOf(path), std::nullopt);
  }

  EXPECT_EQ(SpelledHostPathOf("C:\\APPS\\pm\\STATUS.DB"), c + "/APPS/pm/STATUS.DB");
  const std::optional<FileStamp> exact = StampOf("C:\\Apps\\PM\\Status.db");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(StampOf("C:\\APPS\\pm\\STATUS.DB"), exact);
  EXPECT_EQ(StampOf("C:\\Apps\\PM"), std::nullopt);  // a folder has no stamp
  EXPECT_EQ(StampOf("C:\\Apps\\PM\\Missing"), std::nullopt);
}

}  // namespace
}  // namespace qel::platform
