// The interface usage log: line layout, log paths, the one-entry path cache and the
// module's temporary folder.
#include "usage_log/usage_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/environment_test_helper.h"
#include "support/modules.h"
#include "support/scratch.h"

namespace qel::usage_log {
namespace {

using namespace std::chrono_literals;

class UsageLogTest : public ::testing::Test {
 protected:
  UsageLogTest() : scoped_clock_(clock_) {}

  testing::ScratchDrive drive_;
  testing::TestModules modules_;
  platform::FakeClock clock_;  // 12-07-2026 09:34:12.000
  platform::ScopedClock scoped_clock_;
};

TEST_F(UsageLogTest, LinesCarryDateTimeFractionAndText) {
  struct Case {
    std::chrono::milliseconds advance;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {0ms, "Located STATUS databank in [C:\\TEMP\\STATUS]",
       "12-07-2026 09:34:12| Located STATUS databank in [C:\\TEMP\\STATUS]"},
      {250ms, "quarter", "12-07-2026 09:34:12.25| quarter"},
      {250ms, "half", "12-07-2026 09:34:12.5| half"},
      {500ms, "", "12-07-2026 09:34:13| "},
      {0ms, "  blanks kept  ", "12-07-2026 09:34:13|   blanks kept  "},
  };
  std::string expected;
  for (const Case& c : cases) {
    clock_.Advance(c.advance);
    WriteUsageLog("STATUS.log", c.text);
    expected += c.line + "\r\n";
  }
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\STATUS.log"), expected);
}

TEST_F(UsageLogTest, LogNamesBecomePathsAndGetLogOnlyWithoutAnyDot) {
  struct Case {
    std::string program;  // host path below drive C
    std::string name;
    std::string file;  // drive path that must receive the line
  };
  const Case cases[] = {
      {"/Apps/PM/qel-project-manager", "STATUS.log", "C:\\Apps\\PM\\STATUS.log"},
      {"/Apps/PM/qel-project-manager", "trace", "C:\\Apps\\PM\\trace.log"},
      // The dot test covers the whole path, the program's folder included.
      {"/Apps/P.M/qel-project-manager", "trace", "C:\\Apps\\P.M\\trace"},
      {"/Apps/PM/qel-project-manager", "C:\\Logs\\run", "C:\\Logs\\run.log"},
      {"/Apps/PM/qel-project-manager", "C:\\Logs.d\\run", "C:\\Logs.d\\run"},
      {"/Apps/PM/qel-project-manager", "C:\\Logs\\run.txt", "C:\\Logs\\run.txt"},
  };
  std::filesystem::create_directories(drive_.Host("C:\\Apps\\P.M"));
  std::filesystem::create_directories(drive_.Host("C:\\Logs"));
  std::filesystem::create_directories(drive_.Host("C:\\Logs.d"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.name);
    platform::SetExecutablePathForTesting(drive_.c_root() + c.program);
    WriteUsageLog(c.name, "line");
    EXPECT_EQ(drive_.Read(c.file), "12-07-2026 09:34:12| line\r\n");
    std::filesystem::remove(drive_.Host(c.file));
  }
}

TEST_F(UsageLogTest, LineThatCannotBeWrittenIsLostQuietly) {
  WriteUsageLog("C:\\No such folder\\x.log", "lost");
  EXPECT_FALSE(drive_.Exists("C:\\No such folder\\x.log"));
  WriteUsageLog("STATUS.log", "kept");
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\STATUS.log"), "12-07-2026 09:34:12| kept\r\n");
}

TEST_F(UsageLogTest, PathCacheHoldsTheLastNameOnly) {
  EXPECT_EQ(ResolveLogPath("a.log"), "C:\\Apps\\PM\\a.log");
  // The cached pair answers the same name even though the program's folder moved.
  platform::SetExecutablePathForTesting(drive_.c_root() + "/Apps/Other/prog");
  EXPECT_EQ(ResolveLogPath("a.log"), "C:\\Apps\\PM\\a.log");
  // Another name replaces the pair; the first name is then resolved afresh.
  EXPECT_EQ(ResolveLogPath("b.log"), "C:\\Apps\\Other\\b.log");
  EXPECT_EQ(ResolveLogPath("a.log"), "C:\\Apps\\Other\\a.log");
  // Exact comparison: another letter case is another name.
  EXPECT_EQ(ResolveLogPath("A.log"), "C:\\Apps\\Other\\A.log");
}

TEST_F(UsageLogTest, TemporaryFolderComesFromRootDatabankOrEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::string> recorded;  // "Temporary path" in C:\FileLoc
    std::optional<std::string> qel, temp, tmp;
    std::string expected;
  };
  const Case cases[] = {
      {"root databank wins", "D:\\Scratch", "C:\\Q", "C:\\T", "C:\\M", "D:\\Scratch"},
      {"QEL", std::nullopt, "C:\\Q", "C:\\T", "C:\\M", "C:\\Q"},
      {"TEMP", std::nullopt, std::nullopt, "C:\\T", "C:\\M", "C:\\T"},
      {"TMP", std::nullopt, std::nullopt, std::nullopt, "C:\\M", "C:\\M"},
      {"the user's own", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "C:\\Temp"},
      {"relative recorded", "tmp", "C:\\Q", "C:\\T", "C:\\M", "C:\\Temp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modules_.options().usage_log.interface_logging = true;
    modules_.Restart();
    drive_.SetEnv("QEL", std::nullopt);
    drive_.SetEnv("TEMP", std::nullopt);
    drive_.SetEnv("TMP", std::nullopt);
    // Start the store first: it records its own folder, which is then taken out again, so
    // that what follows shows the usage log's own search.
    drive_.Write("C:\\FileLoc", "");
    (void)databank::DatabankTempDir();
    const std::string root =
        "STATUS=C:\\STATUS\r\n" +
        (c.recorded ? "Temporary path=" + *c.recorded + "\r\n" : std::string());
    drive_.Write("C:\\FileLoc", root);
    drive_.SetEnv("QEL", c.qel);
    drive_.SetEnv("TEMP", c.temp);
    drive_.SetEnv("TMP", c.tmp);

    WriteUsageLog("STATUS.log", "first");

    EXPECT_EQ(InterfaceTempDir(), c.expected);
    EXPECT_EQ(databank::DatabankQuery("C:\\FileLoc", "Temporary path"), c.expected);
    if (c.recorded && c.expected == *c.recorded) {
      EXPECT_EQ(drive_.Read("C:\\FileLoc"), root) << "a recorded folder is left alone";
    }
    // The start-up runs once: a line to another log starts nothing again.
    WriteUsageLog("other.log", "second");
    EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\DOV_use.log"),
              "12-07-2026 09:34:12| Innitialized interface file access with tempdir [" +
                  c.expected + "]\r\n12-07-2026 09:34:12|    \r\n");
    EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\STATUS.log"), "12-07-2026 09:34:12| first\r\n");
    std::filesystem::remove(drive_.Host("C:\\Apps\\PM\\other.log"));
    std::filesystem::remove(drive_.Host("C:\\Apps\\PM\\DOV_use.log"));
    std::filesystem::remove(drive_.Host("C:\\Apps\\PM\\STATUS.log"));
  }
}

TEST_F(UsageLogTest, StartUpWritesNothingWhileItsSwitchIsOff) {
  WriteUsageLog("STATUS.log", "only line");
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\DOV_use.log"));
  EXPECT_EQ(InterfaceTempDir(), "C:\\Temp");
}

}  // namespace
}  // namespace qel::usage_log
