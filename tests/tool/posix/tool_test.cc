// qel-databank on Linux: host paths ("/...", "./...", "../...") name the files they name, as
// databanks and as the program folder; an output that refuses the write (/dev/full), and a
// terminal (script(1)).
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Result = testing::ChildProcess::Result;

// Unlike the other RunTool helpers, output is left exactly as the child wrote it, and the deadline
// is 90 seconds.
Result RunTool(const std::vector<std::string>& args) {
  return testing::ChildProcess::Run(
      {.program = testing::BuiltProgram(QEL_DATABANK_BIN), .args = args}, std::chrono::seconds(90));
}

class PosixToolTest : public ::testing::Test {
 protected:
  PosixToolTest() { drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM"); }
  // The databank that a bare "Data" resolves to through QEL_PROGRAM_DIR.
  static constexpr const char* kDb = "C:\\Apps\\PM\\Data";
  testing::ScratchDrive drive_;
};

TEST_F(PosixToolTest, HostPathsNameTheFilesTheyName) {
  fs::create_directories(drive_.Host("C:\\Other"));
  Result r = RunTool({"path", drive_.Host("C:\\Other\\Bank")});
  // path prints the drive path, then the host path. A host path given in is mapped back to
  // C:\Other\Bank.
  EXPECT_EQ(r.out, "C:\\Other\\Bank\n" + drive_.Host("C:\\Other\\Bank") + "\n") << r;

  // --dir as a host path.
  r = RunTool({"--dir=" + drive_.Host("C:\\Other"), "path", "Sub\\Bank"});
  // A relative databank name is resolved under a --dir that was given as a host path.
  EXPECT_EQ(r.out, "C:\\Other\\Sub\\Bank\n" + drive_.Host("C:\\Other\\Sub\\Bank") + "\n") << r;
}

TEST_F(PosixToolTest, HostPathDatabankIsReadAndWrittenInPlace) {
  const std::string host = drive_.Host("C:\\Elsewhere\\Bank");
  fs::create_directories(fs::path(host).parent_path());
  EXPECT_EQ(RunTool({"set", host, "k", "v"}).code, 0);
  // Written in place on the drive file, with "\r\n" line ends like every other write.
  EXPECT_EQ(drive_.Read("C:\\Elsewhere\\Bank"), "k=v\r\n");
  // "K" finds "k", so the lookup through a host path ignores letter case as before.
  EXPECT_EQ(RunTool({"get", host, "K"}).out, "v\n");
}

// A write to stdout that fails (a full disk behind a redirection) is an error.
TEST_F(PosixToolTest, FailedOutputIsAnError) {
  drive_.Write(kDb, "a=1\r\n");
  drive_.Write("C:\\FileLoc", "STATUS=C:\\Apps\\PM\\STATUS\r\n");
  drive_.Write("C:\\Apps\\PM\\STATUS", "Project running=Yes\r\n");
  const std::vector<std::vector<std::string>> commands = {{"get", "Data", "a"},
                                                          {"list", "Data"},
                                                          {"list", "--json", "Data"},
                                                          {"lines", "Data"},
                                                          {"append", "Data", "File", "v"},
                                                          {"path", "Data"},
                                                          {"status"},
                                                          {"--help"},
                                                          {"--version"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // sh runs the tool as "$0" with the rest as "$@". exec makes the exit status the tool's own,
    // and /dev/full fails every write.
    std::vector<std::string> sh_args = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                         testing::BuiltProgram(QEL_DATABANK_BIN)};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    const Result r = testing::ChildProcess::Run({.program = "/bin/sh", .args = sh_args},
                                                std::chrono::seconds(60));
    // Exit 3, the status that a failed databank write also gets.
    EXPECT_EQ(r.code, 3) << r;
    EXPECT_THAT(r.err, HasSubstr("cannot write the standard output")) << r;
  }
}

// On a terminal, list and status spell out the control bytes of a databank; get, and list
// into a pipe, give them as they are.
TEST_F(PosixToolTest, TerminalSeesNoControlBytes) {
  drive_.Write("C:\\FileLoc", "STATUS=C:\\Apps\\PM\\STATUS\r\n");
  // An application name with a title-setting sequence and a path with a clear-screen sequence, to
  // be seen on a terminal.
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Ev\x1b]0;owned\x07il running=Yes\r\nEv\x1b]0;owned\x07il path=C:\\\x1b[2J\r\n");
  // The literal is split so that "\x9b" does not swallow the following "1" as another hex digit.
  drive_.Write(kDb,
               "k=red \x1b[31m\x9b"
               "1m\tx\r\n");
  // The command runs under script(1), whose pseudo-terminal is its stdout.
  const auto on_terminal = [](const std::vector<std::string>& args) {
    // Each argument is single-quoted for the shell that script(1) starts; none of these arguments
    // holds a quote.
    std::string command = "exec '" + testing::BuiltProgram(QEL_DATABANK_BIN) + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    // script -q stays quiet, -e returns the command's exit status, -c runs the command, and its
    // typescript goes to /dev/null. SHELL picks /bin/sh.
    const Result r = testing::ChildProcess::Run({.program = QEL_SCRIPT,
                                                 .args = {"-qec", command, "/dev/null"},
                                                 .env = {{"SHELL", "/bin/sh"}}},
                                                std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r;
    return r.out;
  };
  const std::string listed = on_terminal({"list", "Data"});
  // ESC, the C1 byte 0x9b and the tab are spelled out. The "\r\n" comes from the terminal's own
  // output translation.
  EXPECT_THAT(listed, HasSubstr("k=red \\x1b[31m\\x9b1m\\tx\r\n")) << listed;
  EXPECT_EQ(listed.find('\x1b'), std::string::npos) << listed;
  const std::string status = on_terminal({"status"});
  // The path's backslash stands just before the spelled-out ESC, which gives "C:\\" followed by
  // "\\x1b".
  EXPECT_THAT(status, HasSubstr("Ev\\x1b]0;owned\\x07il  Yes      C:\\\\x1b[2J")) << status;
  EXPECT_EQ(status.find('\x1b'), std::string::npos) << status;
  // get gives the value as it is, even on a terminal.
  EXPECT_THAT(on_terminal({"get", "Data", "k"}), HasSubstr("red \x1b[31m\x9b"
                                                           "1m\tx"));

  // Into a pipe, list also keeps the raw bytes and plain "\n" line ends.
  EXPECT_EQ(RunTool({"list", "Data"}).out,
            "k=red \x1b[31m\x9b"
            "1m\tx\n");
}

}  // namespace
}  // namespace qel
