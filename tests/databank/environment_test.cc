// The store's start-up and databank name resolution.
#include <gtest/gtest.h>

#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/drive_path.h"
#include "store_fixture.h"
#include "support/databank_file.h"

namespace qel::databank::testing {
namespace {

using qel::testing::ValueIn;

struct ResolveCase {
  const char* name;
  const char* path;
};

TEST_F(StoreTest, ResolvesNamesAgainstTheRunPathAndTheTemporaryFolder) {
  const ResolveCase cases[] = {
      {"STATUS", "C:\\Apps\\PM\\STATUS"},
      {"  STATUS  ", "C:\\Apps\\PM\\STATUS"},
      {"Data\\Files", "C:\\Apps\\PM\\Data\\Files"},
      {"C:\\FileLoc", "C:\\FileLoc"},
      {"D:\\x\\Databank.loc", "D:\\x\\Databank.loc"},
      {"", ""},
      {"Data\\", ""},
      {"\\x:y", "C:\\TEMP\\x:y"},
      {"\\STATUS", "C:\\Apps\\PM\\\\STATUS"},
      // ":" without a drive letter before it: relative to the program folder like any other
      // name, never to the folder the program was started in.
      {"my:file", "C:\\Apps\\PM\\my:file"},
      {"1:x", "C:\\Apps\\PM\\1:x"},
      {":x", "C:\\Apps\\PM\\:x"},
      {"Data\\my:file", "C:\\Apps\\PM\\Data\\my:file"},
      {"c:\\x", "c:\\x"},
  };
  for (const ResolveCase& c : cases) {
    // Both with the path cache on (a fresh name each time) and off.
    for (const bool caching : {true, false}) {
      Options().caching = caching;
      std::string name = c.name;
      EXPECT_EQ(ResolveDatabankPath(name), c.path) << c.name;
      EXPECT_EQ(name, Trim(c.name));
    }
  }
}

TEST_F(StoreTest, PathCacheHoldsTheLastNameOnly) {
  std::string name = "STATUS";
  EXPECT_EQ(ResolveDatabankPath(name), "C:\\Apps\\PM\\STATUS");
  EXPECT_EQ(state().last_name, "STATUS");
  EXPECT_EQ(state().last_path, "C:\\Apps\\PM\\STATUS");
  // A cached pair is answered as it stands (here planted, to show it is not recomputed).
  state().last_path = "C:\\Elsewhere";
  EXPECT_EQ(ResolveDatabankPath(name), "C:\\Elsewhere");
  std::string other = "status";
  EXPECT_EQ(ResolveDatabankPath(other), "C:\\Apps\\PM\\status");
  EXPECT_EQ(ResolveDatabankPath(name), "C:\\Apps\\PM\\STATUS");
}

// The start-up, from a store that has not started yet.
class StartUpTest : public StoreTest {
 protected:
  StartUpTest() { NewStore(); }
};

TEST_F(StartUpTest, TemporaryPathFromTheRootDatabankIsUsedAndNotRecorded) {
  drive_.Write("C:\\FileLoc", "Temporary path=D:\\Scratch\r\n");
  drive_.SetEnv("QEL", "C:\\FromQel");
  EXPECT_EQ(DatabankTempDir(), "D:\\Scratch");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "Temporary path=D:\\Scratch\r\n");
  EXPECT_EQ(store().ProgramFolder(), "C:\\Apps\\PM");
}

TEST_F(StartUpTest, QelComesBeforeTempAndIsRecorded) {
  drive_.Write("C:\\FileLoc", "STATUS=C:\\TEMP\\STATUS\r\n");
  drive_.SetEnv("QEL", "C:\\FromQel");
  drive_.SetEnv("TEMP", "C:\\FromTemp");
  drive_.SetEnv("TMP", "C:\\FromTmp");
  std::string name = "Data";
  EXPECT_EQ(ResolveDatabankPath(name), "C:\\Apps\\PM\\Data");
  EXPECT_EQ(DatabankTempDir(), "C:\\FromQel");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"),
            "STATUS=C:\\TEMP\\STATUS\r\nTemporary path=C:\\FromQel\r\n");
}

TEST_F(StartUpTest, FallsBackThroughTempAndTmpToTheUsersOwnFolder) {
  std::filesystem::remove_all(drive_.Host("C:\\TEMP"));
  drive_.Write("C:\\FileLoc", "");
  drive_.SetEnv("TMP", "C:\\FromTmp");
  EXPECT_EQ(DatabankTempDir(), "C:\\FromTmp");
  NewStore();
  drive_.Write("C:\\FileLoc", "");
  drive_.SetEnv("TMP", std::nullopt);
  EXPECT_EQ(DatabankTempDir(), "C:\\Temp");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "Temporary path=C:\\Temp\r\n");
  EXPECT_EQ(store().start_report().source, StartReport::kUserSource);
  EXPECT_TRUE(store().start_report().usable);
  // Made (for the user alone: posix/start_up_test.cc).
  EXPECT_TRUE(std::filesystem::is_directory(drive_.Host("C:\\Temp")));
}

// Which folder the start-up takes and records, and what it reports, from a root databank and
// variables as a program finds them; the program runs in the folder around drive C:.
TEST_F(StartUpTest, TemporaryFolderTable) {
  const std::string around = std::filesystem::path(drive_.c_root()).parent_path().string();
  const std::string here = platform::DrivePathOf(around);
  struct Case {
    const char* what;
    std::optional<std::string> root;  // C:\FileLoc; nullopt: missing
    std::optional<std::string> qel, temp;
    std::string folder;    // the folder in force
    std::string recorded;  // "Temporary path" afterwards
    std::string replaced;  // the relative value reported as replaced
    bool created_root;
  };
  const Case cases[] = {
      {"first start", std::nullopt, std::nullopt, std::nullopt, "C:\\Temp", "C:\\Temp", "", true},
      {"first start with QEL", std::nullopt, "C:\\Q", "C:\\T", "C:\\Q", "C:\\Q", "", true},
      {"empty root", "", std::nullopt, std::nullopt, "C:\\Temp", "C:\\Temp", "", false},
      {"recorded wins", "Temporary path=D:\\Scratch\r\n", "C:\\Q", std::nullopt, "D:\\Scratch",
       "D:\\Scratch", "", false},
      // A relative variable is made absolute before it is recorded.
      {"relative QEL", "", "tmp", std::nullopt, here + "\\tmp", here + "\\tmp", "", false},
      {"relative TEMP", "", std::nullopt, "./a/../tmp", here + "\\tmp", here + "\\tmp", "", false},
      {"host path TEMP", "", std::nullopt, drive_.c_root() + "/T", "C:\\T", "C:\\T", "", false},
      // The folder in force is the one recorded: the family's values have no blanks around
      // them, so neither has the folder a relative value becomes.
      {"relative TEMP ending in a blank", "", std::nullopt, "M P /", here + "\\M P", here + "\\M P",
       "", false},
      // A relative value recorded is replaced by the user's own folder, variables or not.
      {"relative recorded", "Temporary path=tmp\r\n", "C:\\Q", std::nullopt, "C:\\Temp", "C:\\Temp",
       "tmp", false},
      {"rooted recorded", "Temporary path=\\Temp\r\n", std::nullopt, std::nullopt, "C:\\Temp",
       "C:\\Temp", "\\Temp", false},
      {"colon recorded", "Temporary path=my:tmp\r\n", std::nullopt, std::nullopt, "C:\\Temp",
       "C:\\Temp", "my:tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(drive_.Host("C:\\FileLoc"));
    if (c.root) drive_.Write("C:\\FileLoc", *c.root);
    drive_.SetEnv("QEL", c.qel);
    drive_.SetEnv("TEMP", c.temp);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(around);
    NewStore();
    store().Start();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(DatabankTempDir(), c.folder);
    EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Temporary path"), c.recorded);
    const StartReport& report = store().start_report();
    EXPECT_EQ(report.folder, c.folder);
    EXPECT_EQ(report.replaced_relative, c.replaced);
    EXPECT_EQ(report.created_root, c.created_root);
  }
}

// A folder the start-up finds that does not exist is reported (and the store goes on with
// it); the user's own folder is made again.
TEST_F(StartUpTest, MissingFolderIsReportedAndTheUsersOwnIsMadeAgain) {
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\Gone\r\n");
  store().Start();
  EXPECT_EQ(DatabankTempDir(), "C:\\Gone");
  const StartReport& report = store().start_report();
  ASSERT_FALSE(report.usable);
  EXPECT_EQ(report.usable.kind(), FailureKind::kNotFound);
  EXPECT_EQ(report.usable.failure().path, "C:\\Gone");
  EXPECT_EQ(report.source, kRootDatabank);
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "Temporary path=C:\\Gone\r\n");

  NewStore();
  drive_.Write("C:\\FileLoc", "Temporary path=c:\\TEMP\r\n");
  std::filesystem::remove_all(drive_.Host("C:\\TEMP"));
  store().Start();
  EXPECT_TRUE(store().start_report().usable);
  EXPECT_TRUE(std::filesystem::is_directory(drive_.Host("C:\\Temp")));
}

// The user's own folder cannot be made (a file has its name): the program folder serves for
// this run, and nothing is recorded, so that a later start tries again.
TEST_F(StartUpTest, UsersOwnFolderThatCannotBeMadeIsNotRecorded) {
  // (The fixture's C:\TEMP is C:\Temp where names match without regard to case.)
  std::filesystem::remove_all(drive_.Host("C:\\TEMP"));
  drive_.Write("C:\\FileLoc", "");
  drive_.Write("C:\\Temp", "a file");
  store().Start();
  EXPECT_EQ(DatabankTempDir(), "C:\\Apps\\PM");
  const StartReport& report = store().start_report();
  EXPECT_EQ(report.source, StartReport::kProgramFolderSource);
  EXPECT_FALSE(report.usable);
  EXPECT_FALSE(report.recorded);
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "");
}

TEST_F(StartUpTest, MissingRootDatabankIsCreatedWithTheTemporaryPath) {
  std::filesystem::remove(drive_.Host("C:\\FileLoc"));
  drive_.SetEnv("TEMP", "C:\\FromTemp");
  EXPECT_EQ(DatabankTempDir(), "C:\\FromTemp");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "Temporary path=C:\\FromTemp\r\n");
}

TEST_F(StartUpTest, EmptyTemporaryPathEntryIsReplaced) {
  drive_.Write("C:\\FileLoc", "Temporary path=\r\nA=1\r\n");
  drive_.SetEnv("QEL", "C:\\FromQel");
  EXPECT_EQ(DatabankTempDir(), "C:\\FromQel");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "A=1\r\nTemporary path=C:\\FromQel\r\n");
}

TEST_F(StartUpTest, FirstResolutionOfTheRootDatabankItselfReadsIt) {
  std::string name = "C:\\FileLoc";
  EXPECT_EQ(ResolveDatabankPath(name), "C:\\FileLoc");
  EXPECT_EQ(DatabankTempDir(), "C:\\TEMP");
}

TEST_F(StartUpTest, LogsTheStartUp) {
  Options().io_logging = true;
  EXPECT_EQ(DatabankQuery("Data", "A"), "");
  const std::vector<std::string> expected = {
      "Database C:\\FileLoc serial 1 Query [Temporary path] ==>> [C:\\TEMP]",
      "Innitialized databank access with tempdir [C:\\TEMP], runpath [C:\\Apps\\PM]",
      "   ",
      "Database Data serial  Query [A] ==>> DATABANK NOT FOUND!!",
  };
  EXPECT_EQ(LogTexts(), expected);
}

TEST_F(StartUpTest, ANewStoreStartsWithTheSwitchesOff) {
  Options().io_logging = true;
  Options().write_caching = false;
  Options().caching = false;
  NewStore();
  EXPECT_FALSE(Options().io_logging);
  EXPECT_TRUE(Options().write_caching);
  EXPECT_TRUE(Options().caching);
  EXPECT_FALSE(store().started());
}

}  // namespace
}  // namespace qel::databank::testing
