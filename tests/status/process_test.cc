// The registry with real processes: EnsureRunning starting a program of the family and
// waiting for it, and the size guard end to end with the real repair program redodo.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/drive_path.h"
#include "platform/trust.h"
#include "platform/ui.h"
#include "status/status.h"
#include "status_fixture.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace qel::status {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::WaitFor;

class ProcessTest : public StatusFixture {
 protected:
  ProcessTest() {
    // Short bounds: a test that goes wrong ends soon instead of after minutes.
    NextRegistryOptions().ensure_running_limit = 20s;
    NextRegistryOptions().repair_wait_limit = 30s;
    Restart();
  }

  // Puts a copy of the test program at the drive path program (on C:), told what to do.
  void InstallTestApp(const std::string& program, const std::string& conf) {
    const std::string host = drive_.Host(program);
    fs::create_directories(fs::path(host).parent_path());
    fs::copy_file(testing::BuiltProgram(QEL_TEST_APP), host, fs::copy_options::overwrite_existing);
    fs::permissions(host, fs::perms::owner_all);
    drive_.Write(program + ".conf", conf);
  }

  std::vector<std::string> CapturedBoundLines(const std::string& err) {
    std::vector<std::string> lines;
    for (const char* bound : {"still not running", "did not finish", "Gave up"}) {
      if (err.find(bound) != std::string::npos) lines.push_back(bound);
    }
    return lines;
  }
};

TEST_F(ProcessTest, StartsProgramWithBlanksInItsPathAndWaitsUntilItRegisters) {
  const std::string program = "C:\\Apps\\Late App\\late app";
  InstallTestApp(program, "name=Late\r\ndelay_ms=300\r\n");
  WriteStatus("Late path=" + program + "\r\nLate running=No\r\n");
  ::testing::internal::CaptureStderr();
  EnsureRunning("Late", 6);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(CapturedBoundLines(err).empty()) << err;
  EXPECT_TRUE(drive_.Exists(program + ".started"));
  EXPECT_TRUE(IsRunning("Late"));
  // The program registered itself: its path entry now names it, with the family's ".EXE".
  EXPECT_EQ(ApplicationRunPath("Late"), program + ".EXE");
  EXPECT_TRUE(ContainsInOrder(
      LogTexts(), {"Supposed to make sure [Late] is running...", " App found not to be running",
                   "Running application [Late] (path is [" + program + "]) in state [6]",
                   " App not yet running, waiting...", "Determined if [Late] is running as [True]",
                   " App now running!"}));
  EXPECT_GT(ui_.events_processed, 0);
}

TEST_F(ProcessTest, AlreadyRunningProgramIsNotStarted) {
  const std::string program = "C:\\Apps\\Busy\\busy";
  InstallTestApp(program, "name=Busy\r\n");
  WriteStatus("Busy path=" + program + "\r\nBusy running=Yes\r\n");
  EnsureRunning("Busy", 6);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Located STATUS databank in [C:\\STATUS]",
                                                  "Determined if [Redodo] is installed as [False]",
                                                  "", "Supposed to make sure [Busy] is running...",
                                                  "Determined if [Busy] is installed as [True]",
                                                  "Determined if [Busy] is running as [True]",
                                                  " App now running!"}));
  EXPECT_FALSE(drive_.Exists(program + ".started"));
  EXPECT_EQ(ui_.events_processed, 0);
}

TEST_F(ProcessTest, ProgramThatNeverRegistersIsWaitedForUntilTheBound) {
  NextRegistryOptions().ensure_running_limit = 2s;
  Restart();
  const std::string program = "C:\\Apps\\Mute\\mute";
  InstallTestApp(program, "name=Mute\r\nregister=no\r\nlinger_ms=1000\r\n");
  WriteStatus("Mute path=" + program + "\r\nMute running=No\r\n");
  ::testing::internal::CaptureStderr();
  EnsureRunning("Mute", 6);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string gave_up =
      " App [Mute] still not running after [2] seconds. Going on without it.";
  EXPECT_NE(err.find(gave_up), std::string::npos) << err;
  EXPECT_EQ(LogTexts().back(), gave_up);
  EXPECT_EQ(CountLog(" App now running!"), 0);
  EXPECT_TRUE(WaitFor([&] { return drive_.Exists(program + ".started"); }, 15s, 20ms))
      << "the program was started";
  EXPECT_FALSE(IsRunning("Mute"));
}

// The program the size guard starts learns so from its environment (and so never starts the
// repair program itself); a program started for any other reason does not.
TEST_F(ProcessTest, OnlyTheRepairProgramIsToldItWasStartedForRepair) {
  const std::string repair = "C:\\Apps\\Fix\\fix";
  // It stays registered long enough for a wait that checks about once a second to see it even
  // on a busy machine, then withdraws, which ends the repair wait.
  InstallTestApp(repair, "name=Redodo\r\nlinger_ms=4000\r\nunregister=yes\r\n");
  const std::string other = "C:\\Apps\\Other\\other";
  InstallTestApp(other, "name=Other\r\nlinger_ms=100\r\n");
  WriteStatus(FilledTo("Redodo path=" + repair + "\r\nRedodo running=No\r\nOther path=" + other +
                           "\r\nOther running=No\r\n",
                       30721));
  ::testing::internal::CaptureStderr();
  (void)LocateStatusDatabank();
  EnsureRunning("Other", 6);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(CapturedBoundLines(err).empty()) << err;
  EXPECT_EQ(ui_.warnings.size(), 1u);
  EXPECT_EQ(CountLog("Redodo program finnished."), 1);
  const std::string marker = std::string(kRepairStartVariable) + "=";
  EXPECT_NE(drive_.Read(repair + ".started").find(marker + "1\r\n"), std::string::npos)
      << drive_.Read(repair + ".started");
  EXPECT_NE(drive_.Read(other + ".started").find(marker + "\r\n"), std::string::npos)
      << drive_.Read(other + ".started");
}

// A program that the size guard started finds STATUS too big as well: it says so in one line
// and starts no repair program of its own (nor shows the warning, nor waits).
TEST_F(ProcessTest, ProgramStartedForRepairStartsNoRepairProgram) {
  const std::string repair = "C:\\Apps\\Fix\\fix";
  InstallTestApp(repair, "name=Redodo\r\nlinger_ms=100\r\n");
  WriteStatus(FilledTo("Redodo path=" + repair + "\r\nRedodo running=No\r\n", 30721));
  drive_.SetEnv(kRepairStartVariable, "1");
  ::testing::internal::CaptureStderr();
  (void)LocateStatusDatabank();
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string line =
      "Not starting [Redodo]: this program was itself started to repair STATUS";
  EXPECT_EQ(err, "QEL STATUS subsystem: " + line + "\n");
  EXPECT_EQ(CountLog(line), 1);
  EXPECT_TRUE(ui_.warnings.empty());
  EXPECT_EQ(CountLog("Problem. Starting Redodo program."), 0);
  EXPECT_EQ(CountLog("Waiting..."), 0);
  EXPECT_FALSE(testing::WaitFor([&] { return drive_.Exists(repair + ".started"); }, 1s, 20ms));
}

// ---- The size guard with the real repair program

class RepairTest : public ProcessTest {
 protected:
  // Redodo's path entry as the family records it: a drive path of the real program.
  const std::string redodo_ = platform::DrivePathOf(testing::BuiltProgram(QEL_REDODO));
  // The path Redodo registers itself under: its folder and name, and the family's ".EXE" (a
  // recorded path that equals it without regard to case is left as it is).
  const std::string registered_ =
      platform::DrivePathOf(
          fs::path(testing::BuiltProgram(QEL_REDODO)).replace_extension().string()) +
      ".EXE";
  const std::string head_ = "Redodo path=" + redodo_ + "\r\nRedodo running=No\r\n";

  // The guard starts only a repair program that no other user can change, and a build folder
  // below a folder every user may write holds none. Seen from Windows under Wine, /tmp is such
  // a folder: the sticky bit that makes it safe on Linux has no Windows form. "" when trusted.
  std::string WhyRedodoIsUntrusted() const {
    const Status trusted = platform::CheckTrusted(redodo_);
    return trusted ? "" : trusted.failure().Text();
  }
};

TEST_F(RepairTest, ExactlyTheLimitStartsNothing) {
  WriteStatus(FilledTo(head_, 30720));
  platform::SetCurrentUi(nullptr);  // headless: a warning would go to stderr
  ::testing::internal::CaptureStderr();
  (void)RegisterSelf("Project", "QEL Project Manager v100", "Written by the team");
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "");
  EXPECT_EQ(CountLog("Databank size [30720]"), 1);
  EXPECT_EQ(CountLog("Problem. Starting Redodo program."), 0);
  EXPECT_EQ(databank::DatabankQuery(kStatus, "Redodo last login date"), "");
  EXPECT_TRUE(IsRunning("Project"));
}

TEST_F(RepairTest, OneByteOverTheLimitWarnsRunsRedodoAndGoesOnAfterIt) {
  if (const std::string why = WhyRedodoIsUntrusted(); !why.empty()) {
    GTEST_SKIP() << "the built repair program cannot be trusted from this build folder: " << why;
  }
  WriteStatus(FilledTo(head_, 30721));
  platform::SetCurrentUi(nullptr);
  ::testing::internal::CaptureStderr();
  (void)RegisterSelf("Project", "QEL Project Manager v100", "Written by the team");
  const std::string err = ::testing::internal::GetCapturedStderr();

  // Headless, the warning goes to stderr and start-up does not wait for a button.
  EXPECT_NE(err.find("QEL STATUS subsystem"), std::string::npos) << err;
  EXPECT_NE(err.find("has been determined to be too big (over 30k)"), std::string::npos);
  EXPECT_TRUE(CapturedBoundLines(err).empty()) << err;
  EXPECT_TRUE(ContainsInOrder(
      LogTexts(), {"Databank size [30721]", "Problem. Starting Redodo program.",
                   "Running application [Redodo] (path is [" + redodo_ + "]) in state [6]",
                   "Determined if [Redodo] is running as [True]", " App now running!", "Waiting...",
                   "Determined if [Redodo] is running as [False]", "Redodo program finnished.", "",
                   "Registered application [Project] at [C:\\Apps\\PM\\qel-project-manager.EXE]"}));
  // Redodo registered itself, and unregistered before the wait ended.
  EXPECT_TRUE(EqualsIgnoreCase(databank::DatabankQuery(kStatus, "Redodo path"), registered_))
      << databank::DatabankQuery(kStatus, "Redodo path");
  EXPECT_EQ(databank::DatabankQuery(kStatus, "Redodo running"), "No");
  EXPECT_LT(fs::file_size(drive_.Host(kStatus)), 51200u);
  EXPECT_TRUE(IsRunning("Project"));
}

TEST_F(RepairTest, OversizedStatusIsShrunkWithoutChangingWhatReadersSee) {
  if (const std::string why = WhyRedodoIsUntrusted(); !why.empty()) {
    GTEST_SKIP() << "the built repair program cannot be trusted from this build folder: " << why;
  }
  // 700 entries with wide filling, blank lines and repeated keys: far over 51200 bytes.
  std::string content = head_;
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    content += "App" + n + " path   =   C:\\Apps\\App" + n + "\\App" + n + ".EXE" +
               std::string(40, ' ') + "\r\n   \r\nApp" + n + " path=shadowed\r\n";
  }
  WriteStatus(content);
  ASSERT_GE(content.size(), 60000u);
  std::vector<databank::Entry> before;
  for (const auto& entry : databank::DatabankEntries(std::string(kStatus))) {
    if (entry.key.rfind("Redodo", 0) != 0) before.push_back(entry);
  }
  ::testing::internal::CaptureStderr();
  (void)LocateStatusDatabank();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(ui_.warnings.size(), 1u);
  EXPECT_TRUE(CapturedBoundLines(err).empty()) << err;
  EXPECT_EQ(CountLog("Redodo program finnished."), 1);
  EXPECT_LT(fs::file_size(drive_.Host(kStatus)), 51200u);
  std::vector<databank::Entry> after;
  for (const auto& entry : databank::DatabankEntries(std::string(kStatus))) {
    if (entry.key.rfind("Redodo", 0) != 0) after.push_back(entry);
  }
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].key, before[i].key);
    EXPECT_EQ(after[i].value, before[i].value);
  }
  EXPECT_EQ(databank::DatabankQuery(kStatus, "App5 path"), "C:\\Apps\\App5\\App5.EXE");
}

// Runs redodo directly and waits for it (with a deadline).
ChildProcess::Result RunRedodo() {
  return ChildProcess::Run({.program = testing::BuiltProgram(QEL_REDODO)}, 60s);
}

TEST_F(RepairTest, RedodoSaysSoWhenStatusStaysTooBig) {
  struct Case {
    const char* what;
    std::string content;
    int exit_code;
  };
  std::string distinct = head_;
  for (int i = 0; distinct.size() < 52000; ++i) {
    distinct += "Entry" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
  }
  const Case cases[] = {
      {"nothing to drop", distinct, 1},
      {"blank lines to drop", FilledTo(head_, 30000) + std::string(30000, ' ') + "\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStatus(c.content);
    const ChildProcess::Result run = RunRedodo();
    EXPECT_EQ(run.code, c.exit_code) << run;
    if (c.exit_code != 0) {
      EXPECT_NE(run.err.find("still holds"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("51200"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_LT(fs::file_size(drive_.Host(kStatus)), 51200u);
    }
    Restart();
    EXPECT_EQ(databank::DatabankQuery(kStatus, "Redodo running"), "No");
    EXPECT_TRUE(EqualsIgnoreCase(databank::DatabankQuery(kStatus, "Redodo path"), registered_))
        << databank::DatabankQuery(kStatus, "Redodo path");
  }
}

}  // namespace
}  // namespace qel::status
