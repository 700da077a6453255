// The environment on Linux: host paths come back under Z:, the host's root.
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/drive_path.h"
#include "platform/environment_test_helper.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own ScratchDrive, through which it sets environment variables and turns drive
// paths into host paths.
class PosixEnvironmentTest : public ::testing::Test {
 protected:
  testing::ScratchDrive drive_;
};

TEST_F(PosixEnvironmentTest, HostPathsOutsideTheMappedDrivesComeBackUnderZ) {
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"/tmp", "Z:\\tmp"},
      {"/tmp/", "Z:\\tmp"},
      {"/", "Z:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    drive_.SetEnv("TEMP", c.value);
    EXPECT_EQ(EnvironmentVariable("TEMP"), c.expected);
  }
}

TEST_F(PosixEnvironmentTest, ProgramOutsideTheMappedDrivesLivesUnderZ) {
  const struct {
    std::string host;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/usr/bin/.hidden", "Z:\\usr\\bin", ".hidden"},
      {"/prog", "Z:\\", "prog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SetExecutablePathForTesting(c.host);
    EXPECT_EQ(ExecutableDirectory(), c.directory);
    EXPECT_EQ(ExecutableName(), c.name);
  }
  // An empty path ends the override, so the program's real location applies; comparing through
  // DrivePathOf keeps this true wherever the test binary lies.
  SetExecutablePathForTesting("");
  const fs::path real = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(ExecutableDirectory(), DrivePathOf(real.parent_path().string()));
}

TEST_F(PosixEnvironmentTest, HostRootPathsOfFolderVariablesComeBackUnderZ) {
  drive_.SetEnv("QEL", "/tmp");
  EXPECT_EQ(FolderVariable("QEL"), "Z:\\tmp");
}

TEST_F(PosixEnvironmentTest, UsersOwnTemporaryFolderIsForTheUserAlone) {
  const fs::path host = drive_.Host("C:\\Temp");
  ASSERT_FALSE(fs::exists(host));
  // Whatever the umask lets through.
  const mode_t mask = umask(0);
  const Status made = MakeUserTemporaryFolder();
  umask(mask);
  ASSERT_TRUE(made) << made.failure().Text();
  // Exactly 0700: no group or other bits, though the umask allowed them.
  EXPECT_EQ(fs::status(host).permissions() & fs::perms::all, fs::perms::owner_all);

  // An existing folder is kept as it is.
  fs::permissions(host, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A second call succeeds on the existing folder and leaves its 0750 mode unchanged.
  EXPECT_TRUE(MakeUserTemporaryFolder());
  EXPECT_EQ(fs::status(host).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace
}  // namespace qel::platform
