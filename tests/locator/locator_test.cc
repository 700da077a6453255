// The databank locator and the application file records, on a scratch drive C with the
// program pretending to live in C:\Apps\PM.
#include "locator/locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "platform/environment_test_helper.h"
#include "status/status.h"
#include "support/databank_file.h"
#include "support/host_files.h"
#include "support/modules.h"
#include "support/scratch.h"
#include "usage_log/usage_log.h"

namespace qel {
namespace {

using locator::ApplicationDatabank;
using locator::AssignApplicationDatabank;
using locator::DatabankLocatorPath;
using locator::IsApplicationFileRecorded;
using locator::LocateDatabanks;
using locator::ProgramDirectory;
using locator::RecordApplicationFile;

using testing::ValueIn;

// Each test gets a fresh scratch drive and fresh modules; drive_ is declared first, so it is built
// before modules_ and outlives it.
class LocatorTest : public ::testing::Test {
 protected:
  // A fresh process: every module forgets what it knew, the files stay.
  void Restart() { modules_.Restart(); }

  testing::ScratchDrive drive_;
  testing::TestModules modules_;
};

// ---- The locator

TEST_F(LocatorTest, FirstStartRecordsTheLocatorAndCreatesIt) {
  (void)LocateDatabanks("Project");

  // The program directory keeps its trailing backslash, so the locator path is that directory plus
  // "Databank.loc". The root drive's FileLoc holds one "Project databanks" entry that names this
  // locator.
  EXPECT_EQ(ProgramDirectory(), "C:\\Apps\\PM\\");
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Project databanks"), "C:\\Apps\\PM\\Databank.loc");
  ASSERT_TRUE(drive_.Exists("C:\\Apps\\PM\\Databank.loc"));
  const std::string locator = drive_.Read("C:\\Apps\\PM\\Databank.loc");
  // A newly made locator carries the "INTERNAL FLAG=EXISTS!" marker and a TDS entry; only the
  // presence of TDS is checked, not its value.
  EXPECT_EQ(ValueIn(locator, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_TRUE(ValueIn(locator, "TDS").has_value());
  EXPECT_EQ(DatabankLocatorPath("Project"), "C:\\Apps\\PM\\Databank.loc");
}

TEST_F(LocatorTest, ProgramInADriveRootGetsNoSecondBackslash) {
  // The executable is placed directly in the drive root. Restart is needed so the modules forget
  // the C:\Apps\PM directory they had already worked out.
  platform::SetExecutablePathForTesting(drive_.c_root() + "/qel-project-manager");
  Restart();
  (void)LocateDatabanks("Project");

  // Because the root already ends in a backslash, directory plus name gives "C:\Databank.loc" and
  // not "C:\\Databank.loc".
  EXPECT_EQ(ProgramDirectory(), "C:\\");
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Project databanks"), "C:\\Databank.loc");
  EXPECT_TRUE(drive_.Exists("C:\\Databank.loc"));
}

TEST_F(LocatorTest, BlankEntryCountsAsMissing) {
  // An entry holding only blanks is treated as absent. DatabankLocatorPath alone, with no
  // LocateDatabanks call, then writes the default path and creates the locator.
  drive_.Write("C:\\FileLoc", "Project databanks=   \r\n");

  EXPECT_EQ(DatabankLocatorPath("Project"), "C:\\Apps\\PM\\Databank.loc");
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Project databanks"), "C:\\Apps\\PM\\Databank.loc");
  EXPECT_TRUE(drive_.Exists("C:\\Apps\\PM\\Databank.loc"));
}

TEST_F(LocatorTest, AnotherProgramsLocatorIsUsedUntilTheNextLocate) {
  // An entry naming another folder's locator is read as it stands: the program's own locator is
  // neither written nor created.
  drive_.Write("C:\\FileLoc", "Project databanks=C:\\Other\\Databank.loc\r\n");

  EXPECT_EQ(DatabankLocatorPath("Project"), "C:\\Other\\Databank.loc");
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Databank.loc"));

  (void)LocateDatabanks("Project");
  // LocateDatabanks points the entry back to the program's own folder, and later lookups follow
  // it.
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Project databanks"), "C:\\Apps\\PM\\Databank.loc");
  EXPECT_EQ(DatabankLocatorPath("Project"), "C:\\Apps\\PM\\Databank.loc");
}

TEST_F(LocatorTest, SecondLocateFromTheSameFolderLeavesTheRootDatabankAlone) {
  (void)LocateDatabanks("Project");
  const std::string before = drive_.Read("C:\\FileLoc");
  // The modification time is checked as well as the text, to show the file was not rewritten with
  // the same contents.
  const auto stamp_before = testing::ModificationTimeOf(drive_.Host("C:\\FileLoc"));

  // Locating both in a new process and twice in the same process must leave FileLoc untouched.
  Restart();
  (void)LocateDatabanks("Project");
  (void)LocateDatabanks("Project");

  EXPECT_EQ(drive_.Read("C:\\FileLoc"), before);
  EXPECT_EQ(testing::ModificationTimeOf(drive_.Host("C:\\FileLoc")), stamp_before);
}

// ---- The records

class RecordTest : public LocatorTest {
 protected:
  RecordTest() {
    SetLocalId("7");
    (void)LocateDatabanks("Project");
  }
  // The STATUS databank is found in the user's own temporary folder (no variable names one).
  void SetLocalId(const std::string& id) {
    // An empty id leaves STATUS empty, so no Local ID entry exists.
    drive_.Write("C:\\Temp\\STATUS", id.empty() ? "" : "Local ID=" + id + "\r\n");
  }
  std::string Records(const std::string& application) {
    return drive_.Read("C:\\Apps\\PM\\" + application);
  }
};

TEST_F(RecordTest, FirstRecordCreatesTheRecordDatabank) {
  (void)RecordApplicationFile("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE");

  // The record databank is named after the application, sits in the program folder, and is listed
  // under that name in the locator.
  EXPECT_EQ(ValueIn(drive_.Read("C:\\Apps\\PM\\Databank.loc"), "Redodo"), "C:\\Apps\\PM\\Redodo");
  const std::string records = Records("Redodo");
  EXPECT_EQ(ValueIn(records, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_EQ(ValueIn(records, "File1"), "qel://7/C:\\Apps\\Redodo\\Redodo.EXE");
  EXPECT_EQ(ApplicationDatabank("Project", "Redodo"), "C:\\Apps\\PM\\Redodo");
}

TEST_F(RecordTest, NewRecordTakesTheFirstFreeNumber) {
  (void)AssignApplicationDatabank("Project", "Redodo");
  // This hand-written record has a gap at 2. The first new record fills File2; the second passes
  // the used 3 and 4 and takes File5.
  drive_.Write("C:\\Apps\\PM\\Redodo",
               "File1=qel://7/C:\\a\r\nFile3=qel://7/C:\\c\r\nFile4=qel://7/C:\\d\r\n");

  (void)RecordApplicationFile("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE");
  (void)RecordApplicationFile("Project", "Redodo", "C:\\Apps\\Redodo\\Help.TXT");

  const std::string records = Records("Redodo");
  EXPECT_EQ(ValueIn(records, "File2"), "qel://7/C:\\Apps\\Redodo\\Redodo.EXE");
  // Existing entries keep their numbers and values.
  EXPECT_EQ(ValueIn(records, "File3"), "qel://7/C:\\c");
  EXPECT_EQ(ValueIn(records, "File5"), "qel://7/C:\\Apps\\Redodo\\Help.TXT");
}

TEST_F(RecordTest, StoredAddressForms) {
  struct Case {
    const char* local_id;
    const char* file;
    const char* stored;
  } const cases[] = {
      {"7", "C:\\Apps\\Redodo\\Redodo.EXE", "qel://7/C:\\Apps\\Redodo\\Redodo.EXE"},
      {"7", "  C:\\Apps\\Redodo\\Blanks.EXE  ", "qel://7/C:\\Apps\\Redodo\\Blanks.EXE"},
      {"", "C:\\Apps\\Redodo\\NoId.EXE", "qel:///C:\\Apps\\Redodo\\NoId.EXE"},
      {"7", "qel://3/C:\\Apps\\Elsewhere.EXE", "qel://3/C:\\Apps\\Elsewhere.EXE"},
      {"7", "http://example.invalid/x", "http://example.invalid/x"},
  };
  // Each case adds exactly one entry to the same databank, which starts with no File entries, so
  // case n lands in File n.
  int n = 0;
  for (const Case& c : cases) {
    SetLocalId(c.local_id);
    (void)RecordApplicationFile("Project", "Redodo", c.file);
    ++n;
    EXPECT_EQ(ValueIn(Records("Redodo"), "File" + std::to_string(n)), c.stored) << c.file;
  }
}

TEST_F(RecordTest, RecordedFileIsFoundWithoutRegardToCase) {
  (void)RecordApplicationFile("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE");

  // Paths are compared without regard to letter case.
  EXPECT_TRUE(IsApplicationFileRecorded("Project", "Redodo", "c:\\apps\\redodo\\redodo.exe"));
  EXPECT_TRUE(IsApplicationFileRecorded("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE"));
  EXPECT_FALSE(IsApplicationFileRecorded("Project", "Redodo", "C:\\Apps\\Redodo\\Other.EXE"));
  // Only the end of the value is compared: what stands before the path is not...
  EXPECT_TRUE(IsApplicationFileRecorded("Project", "Redodo", "/C:\\Apps\\Redodo\\Redodo.EXE"));
  // ...but a path longer than the value is not.
  EXPECT_FALSE(
      IsApplicationFileRecorded("Project", "Redodo", "X:\\qel://7/C:\\Apps\\Redodo\\Redodo.EXE"));
  // An application with no databank assigned has no records at all.
  EXPECT_FALSE(IsApplicationFileRecorded("Project", "Other", "C:\\Apps\\Redodo\\Redodo.EXE"));
}

TEST_F(RecordTest, OnlyKeysBeginningWithFileTakePart) {
  (void)AssignApplicationDatabank("Project", "Redodo");
  drive_.Write("C:\\Apps\\PM\\Redodo",
               "Run path=qel://7/C:\\Apps\\Redodo\\Redodo.EXE\r\n"
               "FILENAME=qel://7/C:\\Apps\\Redodo\\Named.TXT\r\n");

  // The "Run path" key does not begin with File and is ignored. "FILENAME" counts, so the prefix
  // test ignores case.
  EXPECT_FALSE(IsApplicationFileRecorded("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE"));
  EXPECT_TRUE(IsApplicationFileRecorded("Project", "Redodo", "C:\\Apps\\Redodo\\Named.TXT"));
  // An empty path matches, because the comparison is made at the end of the value and an empty end
  // matches every entry.
  EXPECT_TRUE(IsApplicationFileRecorded("Project", "Redodo", ""));
}

// A record databank edited by hand with other line ends is read line by line by the same
// rule as the store's line count: a lone LF or CR ends a line, so the last entry is reached
// and no entry hides inside another one's value.
TEST_F(RecordTest, LinesAreSplitByTheStoresRule) {
  (void)AssignApplicationDatabank("Project", "Redodo");
  // The three entries end in a lone LF, a lone CR and nothing at all.
  drive_.Write("C:\\Apps\\PM\\Redodo",
               "INTERNAL FLAG=EXISTS!\nFile1=qel://7/C:\\a.txt\rFile2=qel://7/C:\\b.txt\n"
               "File3=qel://7/C:\\c.txt");

  for (const char* file : {"C:\\a.txt", "C:\\b.txt", "C:\\c.txt"}) {
    EXPECT_TRUE(IsApplicationFileRecorded("Project", "Redodo", file)) << file;
  }
  // A path that appears in no entry is still reported as not recorded.
  EXPECT_FALSE(IsApplicationFileRecorded("Project", "Redodo", "C:\\d.txt"));
}

TEST_F(RecordTest, UnreadableRecordDatabankCountsAsNotRecorded) {
  (void)RecordApplicationFile("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE");
  // A folder replaces the record file, so reading it fails. The lookup reports that the file is
  // not recorded rather than raising an error.
  std::filesystem::remove(drive_.Host("C:\\Apps\\PM\\Redodo"));
  std::filesystem::create_directory(drive_.Host("C:\\Apps\\PM\\Redodo"));

  EXPECT_FALSE(IsApplicationFileRecorded("Project", "Redodo", "C:\\Apps\\Redodo\\Redodo.EXE"));
}

TEST_F(RecordTest, ExistingAssignmentToAnotherFileIsReplaced) {
  // This locator has no marker and points Redodo to another folder, and the lookup returns that
  // path unchanged.
  drive_.Write("C:\\Apps\\PM\\Databank.loc", "Redodo=C:\\Elsewhere\\Redodo\r\n");
  EXPECT_EQ(ApplicationDatabank("Project", "Redodo"), "C:\\Elsewhere\\Redodo");

  (void)AssignApplicationDatabank("Project", "Redodo");
  // Assigning again replaces the entry with the program-folder file and creates that file.
  EXPECT_EQ(ApplicationDatabank("Project", "Redodo"), "C:\\Apps\\PM\\Redodo");
  EXPECT_TRUE(drive_.Exists("C:\\Apps\\PM\\Redodo"));
}

}  // namespace
}  // namespace qel
