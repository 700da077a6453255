// The environment on Linux: host paths come back under Z:, the host's root.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/environment_test_helper.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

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
  SetExecutablePathForTesting("");
  const fs::path real = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(ExecutableDirectory(), DrivePathOf(real.parent_path().string()));
}

}  // namespace
}  // namespace qel::platform
