// Locating STATUS and its size guard, with a fake clock: the waits of the guard take no
// time here, and no repair program is started (its recorded path names nothing).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "platform/clock.h"
#include "status/status.h"
#include "status_fixture.h"

namespace qel::status {
namespace {

using namespace std::chrono_literals;

// A Redodo path that names no file: the guard records Redodo as installed, but starting it never
// gives a running program.
constexpr const char* kStaleRedodo = "C:\\Apps\\Redodo\\Redodo.EXE";
// The warning the guard shows when STATUS is over its size limit; it is compared whole, so every
// space and CRLF pair must match byte for byte.
const std::string kWarningText =
    "The STATUS databank size has been determined to be too big (over 30k), which would "
    "otherwise cause this application to stop responding. \r\n\r\n"
    "This application will now wait until the error is repaired and then resume loading."
    "\r\n\r\nPress OK to begin.";

class LocationTest : public StatusFixture {
 protected:
  // clock_ is declared before scoped_clock_, so it is built first and outlives the scope that
  // installs it; swapping the two members would hand ScopedClock a clock not yet built.
  LocationTest() : scoped_clock_(clock_) {}
  platform::FakeClock clock_;  // 12-07-2026 09:34:12
  platform::ScopedClock scoped_clock_;
};

// With FileLoc empty, the path comes from the QEL variable plus "\STATUS" (QEL=C:\Q gives
// C:\Q\STATUS) and is then written into FileLoc under the STATUS key.
TEST_F(LocationTest, MissingStatusEntryGivesTemporaryFolderAndIsRecorded) {
  drive_.SetEnv("QEL", "C:\\Q");
  drive_.Write("C:\\FileLoc", "");
  (void)LocateStatusDatabank();
  EXPECT_EQ(StatusDatabankPath(), "C:\\Q\\STATUS");
  EXPECT_EQ(databank::DatabankQuery("C:\\FileLoc", "STATUS"), "C:\\Q\\STATUS");

  // The next start reads the recorded path and writes nothing.
  const std::string root = drive_.Read("C:\\FileLoc");
  // After Restart, QEL points elsewhere: the recorded entry must win and FileLoc must stay byte
  // for byte the same, so an entry that is found is not rewritten.
  Restart();
  drive_.SetEnv("QEL", "C:\\Elsewhere");
  (void)LocateStatusDatabank();
  EXPECT_EQ(StatusDatabankPath(), "C:\\Q\\STATUS");
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), root);
}

TEST_F(LocationTest, LocatesOncePerProcess) {
  WriteStatus("Local ID=ONE\r\n");
  EXPECT_EQ(LocalId(), "ONE");
  // These writes come after the first lookup, so locating again would switch to C:\OTHER and read
  // TWO; the log shows the location and the Redodo check only once.
  drive_.Write("C:\\FileLoc", "STATUS=C:\\OTHER\r\n");
  drive_.Write("C:\\OTHER", "Local ID=TWO\r\n");
  EXPECT_EQ(LocalId(), "ONE");
  EXPECT_EQ(StatusDatabankPath(), kStatus);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Located STATUS databank in [C:\\STATUS]",
                                                  "Determined if [Redodo] is installed as [False]",
                                                  "", "Retrieved local ID as [ONE]",
                                                  "Retrieved local ID as [ONE]"}));
}

TEST_F(LocationTest, NoRedodoPathMeansNoSizeCheck) {
  // A missing Redodo path and one of only blanks both count as not installed, so even a 60000-byte
  // file logs no size and raises no warning.
  for (const std::string head : {"", "Redodo path=    \r\nRedodo running=No\r\n"}) {
    SCOPED_TRACE(head);
    Restart();
    drive_.Write("C:\\Apps\\PM\\STATUS.log", "");
    WriteStatus(FilledTo(head, 60000));
    (void)LocateStatusDatabank();
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"Located STATUS databank in [C:\\STATUS]",
                                        "Determined if [Redodo] is installed as [False]", ""}));
    EXPECT_TRUE(ui_.warnings.empty());
  }
}

TEST_F(LocationTest, FileOfExactlyTheLimitIsNotTooBig) {
  const std::string head = std::string("Redodo path=") + kStaleRedodo + "\r\nRedodo running=No\r\n";
  // 30720 bytes (30 × 1024) is the limit itself: the size is logged, but only a larger file counts
  // as too big.
  WriteStatus(FilledTo(head, 30720));
  (void)LocateStatusDatabank();
  EXPECT_TRUE(ui_.warnings.empty());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Located STATUS databank in [C:\\STATUS]",
                                                  "Determined if [Redodo] is installed as [True]",
                                                  "Databank size [30720]", ""}));
}

TEST_F(LocationTest, OneByteOverTheLimitWarnsAndWaitsForTheRepair) {
  // Redodo's recorded path names nothing, so it never runs: EnsureRunning gives up at its
  // bound, and the repair wait then ends at its first check (the file is below 51200 bytes
  // and Redodo does not run).
  const std::string head = std::string("Redodo path=") + kStaleRedodo + "\r\nRedodo running=No\r\n";
  // One byte more, 30721, takes the warning path traced below.
  WriteStatus(FilledTo(head, 30721));
  ::testing::internal::CaptureStderr();
  (void)LocateStatusDatabank();
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(ui_.warnings.size(), 1u);
  EXPECT_EQ(ui_.warnings[0].first, "QEL STATUS subsystem");
  EXPECT_EQ(ui_.warnings[0].second, kWarningText);
  const std::string gave_up =
      " App [Redodo] still not running after [60] seconds. Going on without it.";
  EXPECT_TRUE(ContainsInOrder(
      LogTexts(),
      {"Located STATUS databank in [C:\\STATUS]", "Determined if [Redodo] is installed as [True]",
       "Databank size [30721]", "Problem. Starting Redodo program.",
       "Supposed to make sure [Redodo] is running...",
       "Determined if [Redodo] is installed as [True]",
       "Determined if [Redodo] is running as [False]", " App found not to be running",
       std::string("Running application [Redodo] (path is [") + kStaleRedodo + "]) in state [6]",
       "Determined if [Redodo] is running as [False]", " App not yet running, waiting...", gave_up,
       "Waiting...", "Determined if [Redodo] is running as [False]", "Redodo program finnished.",
       ""}));
  EXPECT_EQ(CountLog("Waiting..."), 1);
  EXPECT_EQ(LogTexts().back(), "");
  EXPECT_NE(err.find(gave_up), std::string::npos) << err;
  // Both waits run on the fake clock, so total_slept measures them: EnsureRunning's bound plus at
  // most a few seconds for the single repair check.
  EXPECT_GE(clock_.total_slept(), kEnsureRunningLimit);
  EXPECT_LE(clock_.total_slept(), kEnsureRunningLimit + 3s);
  // EnsureRunning processes events on each of its waits; the last test expects the repair wait to
  // process none.
  EXPECT_GT(ui_.events_processed, 60) << "events are processed while EnsureRunning waits";

  // Located once: the guard does not run again, however big the file.
  const auto lines = LogTexts().size();
  // IsRunning after the location adds exactly one log line and no second warning, so the size
  // guard runs only with the one location per process.
  EXPECT_FALSE(IsRunning("Redodo"));
  EXPECT_EQ(LogTexts().size(), lines + 1);
  EXPECT_EQ(ui_.warnings.size(), 1u);
}

TEST_F(LocationTest, RunningRedodoIsNotStartedAgainAndIsWaitedFor) {
  const std::string head =
      std::string("Redodo path=") + kStaleRedodo + "\r\nRedodo running=Yes\r\n";
  WriteStatus(FilledTo(head, 60000));
  // About three seconds into the wait, Redodo leaves a small file and stops.
  bool repaired = false;
  // The hook runs on each fake sleep; once three seconds have passed, it replaces STATUS with a
  // short file marked not running, which lets the repair wait end.
  clock_.SetSleepHook([&] {
    if (repaired || clock_.total_slept() < 3s) return;
    repaired = true;
    drive_.Write(kStatus, std::string("Redodo path=") + kStaleRedodo + "\r\nRedodo running=No\r\n");
  });
  (void)LocateStatusDatabank();

  EXPECT_TRUE(repaired);
  EXPECT_EQ(ui_.warnings.size(), 1u);
  const auto texts = LogTexts();
  EXPECT_TRUE(ContainsInOrder(
      texts, {"Databank size [60000]", "Problem. Starting Redodo program.",
              "Supposed to make sure [Redodo] is running...",
              "Determined if [Redodo] is running as [True]", " App now running!", "Waiting...",
              "Waiting...", "Waiting...", "Determined if [Redodo] is running as [False]",
              "Redodo program finnished.", ""}));
  // Redodo was recorded as running, so no start is tried.
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("Running application"), std::string::npos) << text;
  }
  EXPECT_LE(clock_.total_slept(), 5s);
}

TEST_F(LocationTest, RepairWaitGivesUpAtItsBoundAndStartUpGoesOn) {
  // Redodo says it runs, and the file stays too long for good.
  const std::string head =
      std::string("Redodo path=") + kStaleRedodo + "\r\nRedodo running=Yes\r\n";
  // 51200 bytes is not below the repair bound, so the file stays too long and Redodo stays marked
  // running for the whole wait.
  WriteStatus(FilledTo(head, 51200));
  ::testing::internal::CaptureStderr();
  (void)LocateStatusDatabank();
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string gave_up =
      "Redodo program did not finish the repair within [300] seconds. Resuming loading.";
  EXPECT_NE(err.find(gave_up), std::string::npos) << err;
  const auto texts = LogTexts();
  EXPECT_TRUE(ContainsInOrder(texts, {"Problem. Starting Redodo program.", " App now running!",
                                      "Waiting...", gave_up, ""}));
  EXPECT_EQ(CountLog("Redodo program finnished."), 0);
  // While the file is too long, STATUS is not consulted: no query after the first wait.
  const auto first_wait = std::find(texts.begin(), texts.end(), "Waiting...");
  // In the 30721-byte case a running query follows the wait; here the file's length alone keeps
  // the loop going, so that query is never reached.
  EXPECT_EQ(std::count_if(first_wait, texts.end(),
                          [](const std::string& t) { return t.rfind("Determined", 0) == 0; }),
            0);
  // At least 290 waits fit within the bound, so the loop sleeps in short steps rather than once.
  EXPECT_GE(CountLog("Waiting..."), 290);
  EXPECT_GE(clock_.total_slept(), kRepairWaitLimit);
  EXPECT_LE(clock_.total_slept(), kRepairWaitLimit + 3s);
  EXPECT_EQ(StatusDatabankPath(), kStatus);
  EXPECT_EQ(ui_.events_processed, 0) << "the repair wait processes no events";
}

}  // namespace
}  // namespace qel::status
