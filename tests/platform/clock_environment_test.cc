#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/environment_test_helper.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClockTest, FormatsDateTimeAndSecondsSinceMidnight) {
  const LocalTime t{2026, 3, 7, 9, 4, 5, 250'000'000};
  EXPECT_EQ(DateText(t), "03-07-2026");
  EXPECT_EQ(TimeText(t), "09:04:05");
  EXPECT_FLOAT_EQ(SecondsSinceMidnight(t), 9 * 3600 + 4 * 60 + 5.25f);
  EXPECT_EQ(SecondsSinceMidnight(LocalTime{2026, 1, 1, 0, 0, 0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(SecondsSinceMidnight(LocalTime{2026, 1, 1, 23, 59, 59, 500'000'000}), 86399.5f);
}

TEST(ClockTest, RealClockGivesWellFormedTexts) {
  EXPECT_TRUE(std::regex_match(DateText(), std::regex(R"(\d\d-\d\d-\d{4})")));
  EXPECT_TRUE(std::regex_match(TimeText(), std::regex(R"(\d\d:\d\d:\d\d)")));
  const float seconds = SecondsSinceMidnight();
  EXPECT_GE(seconds, 0.0f);
  EXPECT_LT(seconds, 86401.0f);
  const auto before = MonotonicNow();
  EXPECT_GE(MonotonicNow(), before);
}

TEST(ClockTest, FakeClockMovesOnlyWhenToldAndCrossesDayMonthAndYear) {
  FakeClock fake(LocalTime{2025, 12, 31, 23, 59, 58, 500'000'000});
  int hook_calls = 0;
  fake.SetSleepHook([&] { ++hook_calls; });
  {
    ScopedClock scoped(fake);
    EXPECT_EQ(&CurrentClock(), &fake);
    const auto start = MonotonicNow();
    EXPECT_EQ(TimeText(), "23:59:58");
    SleepFor(7s);  // takes no real time
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(MonotonicNow() - start, 7s);
    EXPECT_EQ(DateText(), "01-01-2026");
    EXPECT_EQ(TimeText(), "00:00:05");
    EXPECT_FLOAT_EQ(SecondsSinceMidnight(), 5.5f);
    fake.Advance(24h * 59);  // 2026 is no leap year
    EXPECT_EQ(DateText(), "03-01-2026");
    EXPECT_EQ(fake.total_slept(), 7s);
    EXPECT_EQ(hook_calls, 1);
  }
  EXPECT_NE(&CurrentClock(), &fake);

  // Guards nest and put back what was there before.
  FakeClock outer, inner;
  {
    ScopedClock a(outer);
    {
      ScopedClock b(inner);
      EXPECT_EQ(&CurrentClock(), &inner);
    }
    EXPECT_EQ(&CurrentClock(), &outer);
  }
}

class EnvironmentTest : public ::testing::Test {
 protected:
  testing::ScratchDrive drive_;
};

// Values of the variables on both systems; the host paths of each system are in its own
// folder (posix/, win32/).
TEST_F(EnvironmentTest, VariablesComeBackAsDrivePathsWhenTheyAreHostPaths) {
  const struct {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {drive_.c_root() + "/Temp", "C:\\Temp"},
      {drive_.Host("C:\\Temp\\Sub"), "C:\\Temp\\Sub"},
      {"C:\\Temp\\", "C:\\Temp\\"},  // a drive path stays as it is
      {"relative/x", "relative/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    drive_.SetEnv("TEMP", c.value);
    EXPECT_EQ(EnvironmentVariable("TEMP"), c.expected);
  }
}

// A folder named by a variable is absolute wherever the program was started: a relative host
// path is taken from the current folder.
TEST_F(EnvironmentTest, FolderVariablesComeBackAsAbsoluteDrivePaths) {
  const std::string around = fs::path(drive_.c_root()).parent_path().string();
  const std::string here = DrivePathOf(around);
  const struct {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"   ", ""},
      {"C:\\Temp\\", "C:\\Temp\\"},  // a drive path stays as it is
      {" D:\\x ", "D:\\x"},
      {"c:/x", "c:/x"},
      {drive_.c_root() + "/T", "C:\\T"},
      {"tmp", here + "\\tmp"},
      {"./tmp/", here + "\\tmp"},
      {"c/T", "C:\\T"},
      {"my:tmp", here + "\\my:tmp"},
      {"C:tmp", "C:\\tmp"},
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(around);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    drive_.SetEnv("QEL", c.value);
    EXPECT_EQ(FolderVariable("QEL"), c.expected);
  }
  fs::current_path(cwd);
}

// The user's own temporary folder is made when missing (for the user alone: see the folder of
// each system) and kept when there.
TEST_F(EnvironmentTest, UsersOwnTemporaryFolderIsMadeWhenMissing) {
  EXPECT_EQ(UserTemporaryFolder(), "C:\\Temp");
  const fs::path host = drive_.Host("C:\\Temp");
  ASSERT_FALSE(fs::exists(host));
  const Status made = MakeUserTemporaryFolder();
  ASSERT_TRUE(made) << made.failure().Text();
  EXPECT_TRUE(fs::is_directory(host));
  drive_.Write("C:\\Temp\\kept", "x");
  EXPECT_TRUE(MakeUserTemporaryFolder());
  EXPECT_EQ(drive_.Read("C:\\Temp\\kept"), "x");
  fs::remove(drive_.Host("C:\\Temp\\kept"));

  // A file with its name, or a drive folder that is missing, fails with the folder's path.
  fs::remove(host);
  drive_.Write("C:\\Temp", "a file");
  const Status on_file = MakeUserTemporaryFolder();
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.failure().path, "C:\\Temp");
  drive_.SetEnv("QEL_DRIVE_C", drive_.c_root() + "/missing");
  const Status no_drive = MakeUserTemporaryFolder();
  ASSERT_FALSE(no_drive);
  EXPECT_EQ(no_drive.kind(), FailureKind::kNotFound) << no_drive.failure().Text();
}

TEST_F(EnvironmentTest, ProgramDirectoryAndName) {
  // The scratch drive pretends the program is C:\Apps\PM\qel-project-manager.
  EXPECT_EQ(ExecutableDirectory(), "C:\\Apps\\PM");
  EXPECT_EQ(ExecutableName(), "qel-project-manager");

  const struct {
    std::string host;
    const char* directory;
    const char* name;
  } cases[] = {
      {drive_.c_root() + "/Apps/Redodo/Redodo.EXE", "C:\\Apps\\Redodo", "Redodo"},
      {drive_.Host("C:\\Apps\\Redodo\\Redodo.EXE"), "C:\\Apps\\Redodo", "Redodo"},
      {drive_.c_root() + "/prog.v1.bin", "C:\\", "prog.v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SetExecutablePathForTesting(c.host);
    EXPECT_EQ(ExecutableDirectory(), c.directory);
    EXPECT_EQ(ExecutableName(), c.name);
  }

  SetExecutablePathForTesting("");
  const fs::path real = testing::ChildProcess::ThisProgram();
  EXPECT_EQ(ExecutableDirectory(), DrivePathOf(real.parent_path().string()));
  EXPECT_EQ(ExecutableName(), "platform_test");
}

TEST_F(EnvironmentTest, LogTopicsComeFromQelLog) {
  const struct {
    std::optional<std::string> value;
    bool databank, status;
  } cases[] = {
      {std::nullopt, false, false},
      {"", false, false},
      {"databank", true, false},
      {"interface,databank", true, false},
      {" Databank , STATUS ", true, true},
      {"all", true, true},
      {"ALL", true, true},
      {"databanks", false, false},
      {"data", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    drive_.SetEnv("QEL_LOG", c.value);
    EXPECT_EQ(LogTopicEnabled("databank"), c.databank);
    EXPECT_EQ(LogTopicEnabled("status"), c.status);
    EXPECT_FALSE(LogTopicEnabled(""));
  }
}

}  // namespace
}  // namespace qel::platform
