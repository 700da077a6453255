/*
 * Checks how drive paths such as C:\Apps\PM are parsed, turned into host paths and turned back.
 * ParseDrivePath splits text into a drive letter, a rooted flag and normalised parts. HostPathOf
 * and SpelledHostPathOf give the host path for a drive path, and DrivePathOf maps a host path back
 * to a drive path. Each fixture test runs on a ScratchDrive whose c_root is the host folder of C:,
 * and other drives are mapped by setting QEL_DRIVE_ plus the letter through SetEnv.
 */
#include "platform/drive_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// The expected result holds the upper-cased drive letter (0 when there is none), whether a root
// separator follows it, and the parts left once separators, dots and parent steps are settled.
struct ParseCase {
  const char* text;
  char drive;
  bool rooted;
  std::vector<std::string> parts;
};

TEST(ParseDrivePathTest, NormalisesSeparatorsDotsAndDrive) {
  // Parent steps never climb above the root: in C:\a\b\..\..\..\c the first two remove b and a,
  // the third is dropped, and {c} is left. A digit is no drive, so 1:\x keeps 1: as an ordinary
  // part, and C: alone has a drive but is not rooted.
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

// IsAbsoluteDrivePath accepts a bare drive such as D:, even though ParseDrivePath calls C:
// unrooted. It refuses C:tmp, rooted paths without a letter, and a lone colon or letter.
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
  // The parent of the C: root, so names made with InScratch lie outside every drive unless a test
  // maps them.
  std::string Scratch() const { return fs::path(drive_.c_root()).parent_path().string(); }
  // A host path in the scratch folder, with the system's separators.
  std::string InScratch(const std::string& name) const { return (fs::path(Scratch()) / name).string(); }
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  testing::ScratchDrive drive_;
};

// Drive paths on both systems; the drives each system has of its own (Z: on Linux) are in its
// own folder.
TEST_F(DrivePathTest, MapsDrivePathsToHostPaths) {
  const std::string c = drive_.c_root();
  // D: is mapped with a trailing separator, and D:\x must still come back as one clean host path.
  drive_.SetEnv("QEL_DRIVE_D", InScratch("d") + "/");
  const struct {
    const char* drive_path;
    std::optional<std::string> host;
  } cases[] = {
      {"C:\\FileLoc", Host("C:\\FileLoc")},
      {"c:\\FileLoc", Host("C:\\FileLoc")},
      {"C:\\", c},
      {"C:", c},
      {"C:\\Apps\\PM\\\\STATUS", Host("C:\\Apps\\PM\\STATUS")},
      {"C:\\Apps/PM/STATUS", Host("C:\\Apps\\PM\\STATUS")},
      {"C:\\..\\..\\etc\\passwd", Host("C:\\etc\\passwd")},
      {"C:\\Apps\\..\\..\\FileLoc", Host("C:\\FileLoc")},
      {"D:\\x", (fs::path(InScratch("d")) / "x").string()},
      {"Q:\\FileLoc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive_path);
    // An unmapped letter gives no host path, and C:\..\..\etc\passwd stays inside the C: folder
    // because parent steps stop at the root.
    EXPECT_EQ(HostPathOf(c.drive_path), c.host);
  }
  // DriveFolder is falsy for an unmapped letter and takes the letter in either case.
  EXPECT_FALSE(DriveFolder('Q'));
  EXPECT_EQ(DriveFolder('c'), c);
}

TEST_F(DrivePathTest, MapsHostPathsBackUnderTheLongestMappedPrefix) {
  const std::string c = drive_.c_root();
  // D: is mapped to the Apps folder inside C:, so host paths under Apps match both drives and the
  // longer prefix wins: c/Apps/PM gives D:\PM, and c/Apps itself gives D:\.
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
      {Host("C:\\FileLoc"), "C:\\FileLoc"},
      {c + "/Apps", "D:\\"},
  };
  for (const auto& host : cases) {
    SCOPED_TRACE(host.host);
    EXPECT_EQ(DrivePathOf(host.host), host.drive_path);
  }
}

TEST_F(DrivePathTest, RoundTripsThroughTheHost) {
  // Writing this file creates Apps and PM, so the round trip covers a file, a folder, the root,
  // and C:\New\File, which does not exist.
  drive_.Write("C:\\Apps\\PM\\STATUS", "x");
  for (const char* path : {"C:\\Apps\\PM\\STATUS", "C:\\Apps\\PM", "C:\\", "C:\\New\\File"}) {
    SCOPED_TRACE(path);
    auto host = HostPathOf(path);
    ASSERT_TRUE(host);
    EXPECT_EQ(DrivePathOf(*host), path);
  }
}

TEST_F(DrivePathTest, RelativePathsStartAtTheCurrentDirectory) {
  const fs::path saved = fs::current_path();
  // Relative paths resolve against this folder, which is C:\Apps.
  fs::current_path(drive_.c_root() + "/Apps");
  const struct {
    const char* path;
    std::string host;
  } cases[] = {
      {"PM\\STATUS", Host("C:\\Apps\\PM\\STATUS")},
      {"STATUS", Host("C:\\Apps\\STATUS")},
      {".\\PM", Host("C:\\Apps\\PM")},
      {"..\\FileLoc", Host("C:\\FileLoc")},
      {"..\\..\\..\\FileLoc", Host("C:\\FileLoc")},  // never above the drive's root
      {"\\FileLoc", Host("C:\\FileLoc")},            // the root of the current drive
  };
  for (const auto& rel : cases) {
    SCOPED_TRACE(rel.path);
    EXPECT_EQ(HostPathOf(rel.path), rel.host);
  }
  fs::current_path(saved);
}

// The spelled path is the mapped path whenever nothing of another letter case is in the way,
// so a stamp found under it is the stamp of the file HostPathOf names; the lookup is still
// made when nothing is found as spelled.
TEST_F(DrivePathTest, SpelledPathIsTheMappedPathUnlessOnlyAnotherCaseExists) {
  drive_.SetEnv("QEL_DRIVE_D", InScratch("d") + "/");
  drive_.Write("C:\\Apps\\PM\\Status.db", "x");
  for (const char* path :
       {"C:\\FileLoc", "c:\\FileLoc", "C:\\", "C:", "C:\\Apps\\PM\\\\Status.db",
        "C:\\Apps/PM/./Status.db", "C:\\..\\..\\etc\\passwd", "C:\\Apps\\..\\..\\FileLoc",
        "C:\\a\\b\\..\\..\\..\\c", "D:\\x", "Z:\\tmp\\x", "z:\\", "Z:\\..\\etc"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SpelledHostPathOf(path), HostPathOf(path));
  }
  // Built with an explicit length so the embedded NUL stays in the string. A path holding a NUL
  // gets no spelled host path, and neither does a relative or driveless path, although HostPathOf
  // resolves those against the current folder.
  const std::string with_nul("C:\\Apps\0\\PM", 11);
  for (const std::string& path :
       std::vector<std::string>{"Q:\\FileLoc", "Apps\\PM", "\\FileLoc", "", with_nul}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SpelledHostPathOf(path), std::nullopt);
  }

  // Only Status.db exists, so a spelling in another case is kept as written, yet StampOf still
  // finds the file and returns its stamp.
  EXPECT_EQ(SpelledHostPathOf("C:\\APPS\\pm\\STATUS.DB"), Host("C:\\APPS\\pm\\STATUS.DB"));
  const std::optional<FileStamp> exact = StampOf("C:\\Apps\\PM\\Status.db");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(StampOf("C:\\APPS\\pm\\STATUS.DB"), exact);
  EXPECT_EQ(StampOf("C:\\Apps\\PM"), std::nullopt);  // a folder has no stamp
  EXPECT_EQ(StampOf("C:\\Apps\\PM\\Missing"), std::nullopt);
}

}  // namespace
}  // namespace qel::platform
