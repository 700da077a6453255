// qel-databank on Linux: host paths ("/...", "./...", "../...") name the files they name, as
// databanks and as the program folder.
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Result = testing::ChildProcess::Result;

Result RunTool(const std::vector<std::string>& args) {
  return testing::ChildProcess::Run(
      {.program = testing::BuiltProgram(QEL_DATABANK_BIN), .args = args}, std::chrono::seconds(90));
}

class PosixToolTest : public ::testing::Test {
 protected:
  PosixToolTest() { drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM"); }
  testing::ScratchDrive drive_;
};

TEST_F(PosixToolTest, HostPathsNameTheFilesTheyName) {
  fs::create_directories(drive_.Host("C:\\Other"));
  Result r = RunTool({"path", drive_.Host("C:\\Other\\Bank")});
  EXPECT_EQ(r.out, "C:\\Other\\Bank\n" + drive_.Host("C:\\Other\\Bank") + "\n") << r;

  // --dir as a host path.
  r = RunTool({"--dir=" + drive_.Host("C:\\Other"), "path", "Sub\\Bank"});
  EXPECT_EQ(r.out, "C:\\Other\\Sub\\Bank\n" + drive_.Host("C:\\Other\\Sub\\Bank") + "\n") << r;
}

TEST_F(PosixToolTest, HostPathDatabankIsReadAndWrittenInPlace) {
  const std::string host = drive_.Host("C:\\Elsewhere\\Bank");
  fs::create_directories(fs::path(host).parent_path());
  EXPECT_EQ(RunTool({"set", host, "k", "v"}).code, 0);
  EXPECT_EQ(drive_.Read("C:\\Elsewhere\\Bank"), "k=v\r\n");
  EXPECT_EQ(RunTool({"get", host, "K"}).out, "v\n");
}

}  // namespace
}  // namespace qel
