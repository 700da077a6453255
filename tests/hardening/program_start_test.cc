// What the real qel-project-manager starts when STATUS names a program: nothing that another
// user could have chosen, and never copies of itself. Each case runs the program offscreen
// with an oversized STATUS (so that its size guard wants the repair program) and checks the
// line it says, what it started, and that start-up went on.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hardening.h"
#include "support/program_fixture.h"
#include "support/wait.h"

#ifndef QEL_PROGRAM_PATH
#error "QEL_PROGRAM_PATH must name the built program"
#endif

namespace qel::hardening {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kProgram = "C:\\Apps\\PM\\qel-project-manager";
constexpr unsigned kOther = 65534;  // another user and group (nobody, nogroup)

// The ids of the processes whose program file lies under a host folder.
std::vector<int> ProcessesRunningFrom(const std::string& host_folder) {
  std::vector<int> ids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return ids;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + name + "/exe", ec);
    if (!ec && exe.string().starts_with(host_folder + "/")) ids.push_back(std::stoi(name));
  }
  closedir(proc);
  return ids;
}

class ProgramStartTest : public qel::testing::ProgramFixture {
 protected:
  ProgramStartTest() : ProgramFixture(QEL_PROGRAM_PATH) {}
  ~ProgramStartTest() override {
    KillProgram();
    // Whatever the program started from the scratch drive (copies of itself, should it ever
    // start them again) ends with it: the file goes first, so that no copy starts another.
    std::error_code ec;
    fs::rename(drive_.Host(kProgram), drive_.Host(kProgram) + ".gone", ec);
    for (int round = 0; round < 3; ++round) {
      for (const int id : ProcessesRunningFrom(drive_.c_root())) kill(id, SIGKILL);
      std::this_thread::sleep_for(100ms);
    }
  }

  // An application of the family: its folder with one file, and its STATUS lines.
  std::string Application(const std::string& name) {
    drive_.Write("C:\\Apps\\" + name + "\\" + name + ".EXE", "program");
    return name + " running=No\r\n" + name + " path=C:\\Apps\\" + name + "\\" + name + ".EXE\r\n" +
           name + " ID=" + name + " full name\r\n";
  }

  // STATUS lines past the size guard's limit.
  static std::string Oversized(std::string head) {
    while (head.size() < 40000) head += "Filler " + std::to_string(head.size()) + "=x\r\n";
    return head;
  }

  bool Marked() const { return fs::exists(outside_ + "/MARK"); }
};

// Another user plants STATUS in a temporary folder every user can write (sticky, as /tmp),
// naming a script of theirs as the repair program: nothing starts, one line says why, no
// warning promises a repair, and the program registers and scans that STATUS as before.
TEST_F(ProgramStartTest, StatusPlantedByAnotherUserInASharedTemporaryFolder) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give files to another user";
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\Shared\r\nSTATUS=C:\\Shared\\STATUS\r\n");
  const std::string shared = drive_.Host("C:\\Shared");
  drive_.Write("C:\\Shared\\evil", "#!/bin/sh\ntouch '" + outside_ + "/MARK'\n");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod((shared + "/evil").c_str(), 0755), 0);
  ASSERT_EQ(chown((shared + "/evil").c_str(), kOther, kOther), 0);
  drive_.Write("C:\\Shared\\STATUS",
               Oversized("Local ID=7\r\nRedodo running=No\r\nRedodo path=C:\\Shared\\evil\r\n" +
                         Application("Alpha")));
  ASSERT_EQ(chown((shared + "/STATUS").c_str(), kOther, kOther), 0);

  Start();
  WaitForRecord("Alpha", "Full name", "Alpha full name");
  EXPECT_TRUE(Running());
  Close();
  const std::string line =
      "QEL STATUS subsystem: Not starting [Redodo]: untrusted C:\\Shared\\STATUS: the file is "
      "owned by user [nobody] (65534)\n";
  EXPECT_EQ(Output(), line);
  EXPECT_FALSE(qel::testing::WaitFor([&] { return Marked(); }, 1s, 20ms));
  EXPECT_EQ(ValueIn(drive_.Read("C:\\Shared\\STATUS"), "Project running"), "No");
}

// A repair program recorded as the manager itself: the guard does not start the program file
// it runs from, says so once (stderr and STATUS.log), and start-up goes on; no copy runs.
TEST_F(ProgramStartTest, RepairProgramThatIsTheManagerItself) {
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=C:\\Apps\\PM\\STATUS\r\n");
  drive_.SetEnv("QEL_LOG", "status");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               Oversized("Local ID=7\r\nRedodo running=No\r\nRedodo path=" + std::string(kProgram) +
                         ".EXE\r\n" + Application("Alpha")));
  Start();
  WaitForRecord("Alpha", "Full name", "Alpha full name");
  EXPECT_EQ(ProcessesRunningFrom(drive_.c_root()).size(), 1u) << "copies of the program run";
  Close();
  const std::string line =
      "Not starting [Redodo]: " + std::string(kProgram) + ".EXE: this is the program that runs now";
  EXPECT_EQ(Output(), "QEL STATUS subsystem: " + line + "\n");
  const std::vector<std::string> log =
      qel::testing::LogTexts(drive_.Read("C:\\Apps\\PM\\STATUS.log"));
  EXPECT_EQ(std::count(log.begin(), log.end(), line), 1);
  EXPECT_THAT(log, Not(::testing::Contains("Problem. Starting Redodo program.")));
  EXPECT_TRUE(ProcessesRunningFrom(drive_.c_root()).empty());
}

// qel-databank status shows a STATUS that another user could change as it shows any (reading
// starts nothing), and warns that the programs start none of its applications.
TEST_F(ProgramStartTest, ToolShowsAnUntrustedStatusWithAWarning) {
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=C:\\Apps\\PM\\STATUS\r\n");
  drive_.Write("C:\\Apps\\PM\\STATUS", "Alpha running=Yes\r\nAlpha path=C:\\Apps\\A\\A.EXE\r\n");
  const RunResult trusted = RunTool({"--dir", "C:\\Apps\\PM", "status"});
  EXPECT_EQ(trusted.code, 0) << trusted;
  EXPECT_EQ(trusted.err, "");
  ASSERT_EQ(chmod(drive_.Host("C:\\Apps\\PM\\STATUS").c_str(), 0666), 0);

  const RunResult untrusted = RunTool({"--dir", "C:\\Apps\\PM", "status"});
  EXPECT_EQ(untrusted.code, 0) << untrusted;
  EXPECT_EQ(untrusted.out, trusted.out);
  EXPECT_EQ(untrusted.err,
            "qel-databank: warning: the STATUS databank is not trusted, so the programs start "
            "none of its applications: untrusted C:\\Apps\\PM\\STATUS: the file may be written "
            "by every user\n");
}

}  // namespace
}  // namespace qel::hardening
