// The store's start-up and databank name resolution.
#include <gtest/gtest.h>

#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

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

TEST_F(StartUpTest, FallsBackThroughTempAndTmpToTheProgramFolder) {
  drive_.Write("C:\\FileLoc", "");
  drive_.SetEnv("TMP", "C:\\FromTmp");
  EXPECT_EQ(DatabankTempDir(), "C:\\FromTmp");
  NewStore();
  drive_.Write("C:\\FileLoc", "");
  drive_.SetEnv("TMP", std::nullopt);
  EXPECT_EQ(DatabankTempDir(), "C:\\Apps\\PM");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), "Temporary path=C:\\Apps\\PM\r\n");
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
