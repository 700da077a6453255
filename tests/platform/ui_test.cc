/*
 * Tests the platform's user interface layer: the form a folder path takes in the file list, the
 * headless interface's file list fed from ListFiles, its warnings on standard error, and the
 * process-wide current interface, which SetCurrentUi replaces and a null argument restores to the
 * standard one.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/host_files.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

// A drive root keeps its separator, so "C:" gains one. A doubled trailing separator is dropped
// entirely.
TEST(ListDirectoryFormTest, DropsTheTrailingSeparatorExceptAtADriveRoot) {
  const struct {
    const char* dir;
    const char* form;
  } cases[] = {
      {"C:\\Apps\\Redodo\\", "C:\\Apps\\Redodo"},
      {"C:\\Apps\\Redodo", "C:\\Apps\\Redodo"},
      {"C:\\Apps\\\\", "C:\\Apps"},
      {"C:\\", "C:\\"},
      {"C:", "C:\\"},
      {"\\", "\\"},
      {"Apps\\", "Apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(ListDirectoryForm(c.dir), c.form);
  }
}

// The file list shows what the scan listed; a folder that cannot be listed is never shown,
// so the list keeps what it had.
TEST(HeadlessUiTest, FileListShowsTheListedNamesAndKeepsThemWhenListingFails) {
  testing::ScratchDrive drive;
  drive.Write("C:\\Apps\\Redodo\\Redodo.EXE", "x");
  drive.Write("C:\\Apps\\Redodo\\a.dat", "x");
  // The hidden file and the Sub folder are both left out. The expected order puts "a.dat" before
  // "Redodo.EXE", which a byte-wise sort would reverse.
  drive.Write("C:\\Apps\\Redodo\\.hidden", "x");
  testing::MarkHidden(drive.Host("C:\\Apps\\Redodo\\.hidden"));
  fs::create_directories(drive.Host("C:\\Apps\\Redodo\\Sub"));

  HeadlessUi ui;
  EXPECT_TRUE(ui.file_list().names().empty());
  auto listed = ListFiles("C:\\Apps\\Redodo\\");
  ASSERT_TRUE(listed);
  ui.ShowFileList("C:\\Apps\\Redodo\\", *listed);
  EXPECT_EQ(ui.file_list().directory(), "C:\\Apps\\Redodo");
  EXPECT_EQ(ui.file_list().names(), (std::vector<std::string>{"a.dat", "Redodo.EXE"}));

  // A missing folder, a file and an unmapped drive each fail to list. ShowFileList is never
  // called, so the list keeps its folder and two names.
  for (const char* dir : {"C:\\Apps\\Gone\\", "C:\\Apps\\Redodo\\a.dat", "Q:\\"}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(ListFiles(dir));
    EXPECT_EQ(ui.file_list().directory(), "C:\\Apps\\Redodo");
    EXPECT_EQ(ui.file_list().names().size(), 2u);
  }

  listed = ListFiles("C:\\");
  ASSERT_TRUE(listed);
  // Showing the root replaces both the names and the folder, which keeps its separator.
  ui.ShowFileList("C:\\", *listed);
  EXPECT_EQ(ui.file_list().directory(), "C:\\");
  EXPECT_EQ(ui.file_list().names().size(), 0u);
}

TEST(HeadlessUiTest, WarningGoesToStandardError) {
  HeadlessUi ui;
  ::testing::internal::CaptureStderr();
  ui.ShowWarning("QEL Project Manager", "STATUS databank is too large");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QEL Project Manager: STATUS databank is too large\n");
}

TEST(HeadlessUiTest, CurrentUiIsHeadlessUntilReplaced) {
  HeadlessUi mine;
  // The standard interface is kept so the test can check that a null argument brings back that
  // same object.
  UserInterface& standard = CurrentUi();
  EXPECT_NE(dynamic_cast<HeadlessUi*>(&standard), nullptr);
  SetCurrentUi(&mine);
  EXPECT_EQ(&CurrentUi(), &mine);
  SetCurrentUi(nullptr);
  EXPECT_EQ(&CurrentUi(), &standard);
}

}  // namespace
}  // namespace qel::platform
