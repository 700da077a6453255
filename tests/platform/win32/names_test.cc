// Names on Windows: what the system would read otherwise than written is refused with a clear
// failure (never a file of another name), paths longer than MAX_PATH work, and names are
// texts of the family's ANSI code page, converted at the platform's edge.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "support/host_files.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

// The UTF-16 form of a text of the ANSI code page, as the system names files.
std::wstring InCodePage(const std::string& text) {
  const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), needed);
  return wide;
}

class NamesTest : public ::testing::Test {
 protected:
  NamesTest() { fs::create_directories(Host("C:\\Data")); }
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  testing::ScratchDrive drive_;
};

// A name that ends in a dot or a blank (the system would drop them), that names a stream of
// another file, a device, or holds a character names cannot hold: every operation fails with
// kInvalid, saying why, and nothing is written anywhere.
TEST_F(NamesTest, NamesWindowsWouldReadOtherwiseAreRefused) {
  drive_.Write("C:\\Data\\Bank", "kept\r\n");
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"Bank.", "ends in a dot or a blank"},  {"Bank ", "ends in a dot or a blank"},
      {"Bank...", "ends in a dot or a blank"}, {"Bank:stream", "\":\""},
      {"CON", "device name"},                  {"nul.txt", "device name"},
      {"COM1", "device name"},                 {"lpt9.log", "device name"},
      {"a<b", "\"<\""},                        {"a|b", "\"|\""},
      {"a?b", "\"?\""},                        {"a*b", "\"*\""},
      {"a\"b", "\"\"\""},                      {"tab\there", "a control character"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string("C:\\Data\\") + c.name;
    SCOPED_TRACE(path);
    EXPECT_NE(Refusal(path).find(c.why), std::string::npos) << Refusal(path);
    const MappedPath mapped(path);
    EXPECT_FALSE(mapped.mapped());
    const auto locked = LockedFile::Open(path, LockedFile::kExclusive, true);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.kind(), FailureKind::kInvalid);
    EXPECT_NE(locked.failure().Text().find(c.why), std::string::npos) << locked.failure().Text();
    EXPECT_EQ(CreateExclusive(path, "x").kind(), FailureKind::kInvalid);
    EXPECT_EQ(AppendToFile(path, "x").kind(), FailureKind::kInvalid);
    EXPECT_EQ(ReadFile(path).kind(), FailureKind::kInvalid);
    EXPECT_EQ(MakeDirectories(path + "\\x").kind(), FailureKind::kInvalid);
    EXPECT_FALSE(PathExists(path));
  }
  // A folder on the way is refused the same way.
  EXPECT_FALSE(MappedPath("C:\\Data.\\Bank").mapped());
  EXPECT_EQ(drive_.Read("C:\\Data\\Bank"), "kept\r\n");
  EXPECT_EQ(testing::NamesIn(Host("C:\\Data")), std::vector<std::string>{"Bank"});
  EXPECT_EQ(testing::NamesIn(Host("C:\\")), (std::vector<std::string>{"Apps", "Data"}));
  // Names the system holds as written pass: blanks and dots inside, a leading blank.
  for (const char* fine : {"My Bank.v1", " lead", "a.b.c", "CONSOLE", "com10"}) {
    SCOPED_TRACE(fine);
    EXPECT_EQ(Refusal(std::string("C:\\Data\\") + fine), "");
    EXPECT_TRUE(AppendToFile(std::string("C:\\Data\\") + fine, "x=1\r\n"));
    EXPECT_EQ(drive_.Read(std::string("C:\\Data\\") + fine), "x=1\r\n");
  }
}

// Paths longer than MAX_PATH (260) work: every path reaches the system with the "\\?\" prefix.
TEST_F(NamesTest, PathsLongerThanMaxPathWork) {
  std::string folder = "C:\\Data";
  while (folder.size() < 300) folder += "\\A folder with a rather long name";
  const std::string bank = folder + "\\Bank";
  ASSERT_GT(Host(bank).size(), 260u);
  ASSERT_TRUE(MakeDirectories(folder));
  EXPECT_TRUE(DirectoryExists(folder));
  ASSERT_TRUE(CreateExclusive(bank, "a=1\r\n"));
  EXPECT_TRUE(FileExists(bank));
  EXPECT_EQ(ReadFile(bank), "a=1\r\n");
  auto file = LockedFile::Open(bank, LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Append("b=2\r\n"));
  const Status replaced = file->ReplaceContent("c=3\r\n");
  ASSERT_TRUE(replaced) << replaced.failure().Text();
  EXPECT_EQ(ReadFile(bank), "c=3\r\n");
  EXPECT_EQ(NameAsFound(bank), "Bank");
  EXPECT_EQ(*ListFiles(folder), std::vector<std::string>{"Bank"});
  EXPECT_TRUE(StampOf(bank).has_value());
  EXPECT_TRUE(RenameNoReplace(bank, folder + "\\Renamed"));
  EXPECT_TRUE(DeleteFile(folder + "\\Renamed"));
  EXPECT_FALSE(PathExists(bank));
}

// Names are texts of the ANSI code page: a letter of the code page beyond ASCII becomes the
// same letter in the system's name, and comes back as the same byte.
TEST_F(NamesTest, LettersOfTheCodePageStayThemselves) {
  const std::string name = "M\xfcller \xe9t\xe9 caf\xe9";  // "Müller été café" in Windows-1252
  const std::string path = "C:\\Data\\" + name;
  ASSERT_TRUE(AppendToFile(path, "k=v\r\n"));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(Host("C:\\Data"))) {
    found |= entry.path().filename().wstring() == InCodePage(name);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(NameAsFound(path), name);
  EXPECT_EQ(*ListFiles("C:\\Data"), std::vector<std::string>{name});
  EXPECT_EQ(ReadFile("C:\\DATA\\" + name), "k=v\r\n");
}

// A name the code page cannot spell would be recorded as another name: listings leave it out.
TEST_F(NamesTest, NamesTheCodePageCannotSpellAreNotListed) {
  drive_.Write("C:\\Data\\plain.txt", "x");
  const std::wstring foreign = fs::path(Host("C:\\Data")).wstring() + L"\\\u4e2d\u6587.txt";
  const HANDLE file = CreateFileW(foreign.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(*ListFiles("C:\\Data"), std::vector<std::string>{"plain.txt"});
}

// Files with the hidden or the system attribute are left out of listings (a name beginning
// with "." is an ordinary name on Windows).
TEST_F(NamesTest, ListingsSkipHiddenAndSystemFiles) {
  for (const char* name : {"shown", ".dotted", "hidden", "system"}) {
    drive_.Write(std::string("C:\\Data\\") + name, "x");
  }
  SetFileAttributesW(fs::path(Host("C:\\Data\\hidden")).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(fs::path(Host("C:\\Data\\system")).wstring().c_str(), FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(*ListFiles("C:\\Data"), (std::vector<std::string>{".dotted", "shown"}));
}

// The drive map is a seam of the tests (QEL_DRIVE_X); a drive the system does not have and no
// map names is unmapped; a path inside a mapped folder comes back as its drive path.
TEST_F(NamesTest, DrivesAreThemselvesUnlessMapped) {
  EXPECT_EQ(DriveFolder('C'), drive_.c_root());
  EXPECT_EQ(DrivePathOf(Host("C:\\Apps\\PM")), "C:\\Apps\\PM");
  drive_.SetEnv("QEL_DRIVE_C", std::nullopt);
  EXPECT_EQ(DriveFolder('C'), "C:\\");
  EXPECT_EQ(HostPathOf("c:\\FileLoc"), "C:\\FileLoc");
  EXPECT_EQ(DrivePathOf("C:\\Windows\\"), "C:\\Windows");
  EXPECT_EQ(HostPathOf("Q:\\FileLoc"), std::nullopt);
  EXPECT_EQ(MappedPath("Q:\\FileLoc").NoHostPath("cannot read").kind, FailureKind::kUnmapped);
}

}  // namespace
}  // namespace qel::platform
