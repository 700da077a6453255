// Registration: the entries an application records about itself, the read-back of its
// running entry, and the bound on retries against a STATUS databank that cannot be written.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "platform/clock.h"
#include "status/status.h"
#include "status_fixture.h"
#include "support/host_files.h"

namespace qel::status {
namespace {

using namespace std::chrono_literals;

// The run path that registration records for the test's own process, whatever name it registers
// under.
constexpr const char* kOwnPath = "C:\\Apps\\PM\\qel-project-manager.EXE";

// A fake clock that runs a hook whenever the time is read.
class HookedClock : public platform::FakeClock {
 public:
  // The hook runs before the time is read, so a test can change STATUS at the moment registration
  // asks for the time.
  platform::LocalTime Now() override {
    if (on_now) on_now();
    return FakeClock::Now();
  }
  std::function<void()> on_now;
};

class RegistrationTest : public StatusFixture {
 protected:
  // Members are built in declaration order, so clock_ exists before scoped_clock_ puts it in place
  // for the whole test.
  RegistrationTest() : scoped_clock_(clock_) {}
  HookedClock clock_;  // 12-07-2026 09:34:12
  platform::ScopedClock scoped_clock_;
};

// The six entries follow the existing Local ID line; date and time come from the fake clock, and
// no pause is taken because the first read-back already says Yes.
TEST_F(RegistrationTest, RegisterSelfWritesSixEntriesInOrder) {
  WriteStatus("Local ID=HOST1\r\n");
  (void)RegisterSelf("Project", "QEL Project Manager v100", "Written by the team");

  const std::string status = ReadStatus();
  EXPECT_EQ(KeysOf(status),
            (std::vector<std::string>{"Local ID", "Project running", "Project last login date",
                                      "Project last login time", "Project path", "Project ID",
                                      "Project Author"}));
  EXPECT_EQ(status,
            "Local ID=HOST1\r\n"
            "Project running=Yes\r\n"
            "Project last login date=12-07-2026\r\n"
            "Project last login time=09:34:12\r\n"
            "Project path=C:\\Apps\\PM\\qel-project-manager.EXE\r\n"
            "Project ID=QEL Project Manager v100\r\n"
            "Project Author=Written by the team\r\n");
  EXPECT_TRUE(ContainsInOrder(
      LogTexts(), {"Located STATUS databank in [C:\\STATUS]", "",
                   std::string("Registered application [Project] at [") + kOwnPath + "]",
                   "Registered additional information (ID) for [Project]: [QEL Project "
                   "Manager v100]",
                   "Registered additional information (Author) for [Project]: [Written by the "
                   "team]"}));
  EXPECT_EQ(CountLog(std::string("Registered application [Project] at [") + kOwnPath + "]"), 1);
  EXPECT_EQ(clock_.total_slept(), 0ns);
}

TEST_F(RegistrationTest, RegisteringUnderAnotherNameRecordsThisProgramsPath) {
  WriteStatus("Redodo path=C:\\Apps\\Redodo\\Redodo.EXE\r\nRedodo running=No\r\n");
  // With the size guard off, registering as Redodo cannot start the repair program; the option
  // only takes effect at the Restart that follows.
  NextRegistryOptions().size_guard = false;
  Restart();
  (void)RegisterApplication("Redodo");
  EXPECT_EQ(databank::DatabankQuery(kStatus, "Redodo path"), kOwnPath);
  EXPECT_EQ(databank::DatabankQuery(kStatus, "Redodo running"), "Yes");
}

// One interference costs exactly one extra round: one "Retrying..." line, two registration lines
// and one pause of kRegistrationPause.
TEST_F(RegistrationTest, RunningEntryThatDoesNotReadBackYesMakesAnotherRound) {
  struct Case {
    const char* what;
    std::string replacement;  // what another writer leaves of the running line
    std::string read_back;
  };
  const Case cases[] = {
      {"read back as No", "Project running=No\r\n", "No"},
      {"read back empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStatus("");
    // Right after the running entry has landed, another writer takes it back once.
    bool interfered = false;
    clock_.on_now = [&] {
      std::string content = ReadStatus();
      const std::string written = "Project running=Yes\r\n";
      const std::size_t at = content.find(written);
      // interfered limits the change to the first clock read after the entry is written; later
      // rounds are left alone.
      if (interfered || at == std::string::npos) return;
      interfered = true;
      content.replace(at, written.size(), c.replacement);
      drive_.Write(kStatus, content);
    };
    const auto slept_before = clock_.total_slept();

    (void)RegisterApplication("Project");
    // The hook refers to c and interfered, which end with this loop pass, so it is cleared before
    // they go.
    clock_.on_now = nullptr;

    EXPECT_TRUE(interfered);
    EXPECT_EQ(databank::DatabankQuery(kStatus, "Project running"), "Yes");
    EXPECT_EQ(CountLog("Registration was unsuccesfull [" + c.read_back + "]. Retrying..."), 1);
    EXPECT_EQ(CountLog(std::string("Registered application [Project] at [") + kOwnPath + "]"), 2);
    // total_slept keeps growing across cases, so only this case's difference is compared.
    EXPECT_EQ(clock_.total_slept() - slept_before, kRegistrationPause);
    // Removing STATUS.log lets CountLog in the next case see only that case's lines.
    std::filesystem::remove(drive_.Host("C:\\Apps\\PM\\STATUS.log"));
  }
}

class UnwritableStatusTest : public RegistrationTest {
 protected:
  ~UnwritableStatusTest() override {
    // The read-only state is undone only if the test managed to set it.
    if (kept_) testing::KeepReadOnlyForEveryone(drive_.Host(kStatus), false);
  }

  // Registration against STATUS as it now stands gives up after its rounds, and start-up
  // goes on.
  void ExpectRegistrationGivesUp(const std::string& read_back) {
    ::testing::internal::CaptureStderr();
    (void)RegisterSelf("Project", "QEL Project Manager v100", "Written by the team");
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string gave_up = "Registration was unsuccesfull [" + read_back +
                                "]. Gave up after [" + std::to_string(kRegistrationRounds) +
                                "] rounds.";
    // Every round writes the entries again, so the registration line appears once per round.
    EXPECT_EQ(CountLog(std::string("Registered application [Project] at [") + kOwnPath + "]"),
              kRegistrationRounds);
    EXPECT_EQ(CountLog("Registration was unsuccesfull [" + read_back + "]. Retrying..."),
              kRegistrationRounds - 1);
    EXPECT_TRUE(
        ContainsInOrder(LogTexts(), {gave_up,
                                     "Registered additional information (ID) for [Project]: [QEL "
                                     "Project Manager v100]"}));
    EXPECT_NE(err.find(gave_up), std::string::npos) << err;
    // A pause comes between rounds and none after the last, so the total is one pause fewer than
    // the rounds.
    EXPECT_EQ(clock_.total_slept(), (kRegistrationRounds - 1) * kRegistrationPause);
  }

  bool kept_ = false;
};

TEST_F(UnwritableStatusTest, ReadOnlyStatusGivesUpWithinItsBound) {
  const std::string content = "Project running=No\r\n";
  WriteStatus(content);
  const std::string host = drive_.Host(kStatus);
  std::filesystem::permissions(host, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  kept_ = testing::KeepReadOnlyForEveryone(host, true);
  // Skips where the file cannot be kept read-only even for the superuser, since the write would
  // then succeed.
  if (!kept_) GTEST_SKIP() << "cannot make a file read-only for the superuser here";
  ExpectRegistrationGivesUp("No");
  // Giving up leaves STATUS exactly as it was.
  EXPECT_EQ(ReadStatus(), content);
}

TEST_F(UnwritableStatusTest, FolderInPlaceOfStatusGivesUpWithinItsBound) {
  WriteStatus("");
  std::filesystem::remove(drive_.Host(kStatus));
  // With a folder where STATUS should be, every read-back is empty, hence the "" in the expected
  // log lines.
  std::filesystem::create_directory(drive_.Host(kStatus));
  ExpectRegistrationGivesUp("");
}

TEST_F(RegistrationTest, UnregistrationChangesOnlyTheRunningEntry) {
  WriteStatus("");
  (void)RegisterSelf("Project", "QEL Project Manager v100", "Written by the team");
  const std::string registered = ReadStatus();

  (void)UnregisterApplication("Project");

  std::string expected = registered;
  // "running=Yes" is 11 characters and "running=No " is padded to the same 11, so the whole file
  // is expected unchanged except for this one value.
  expected.replace(expected.find("running=Yes"), 11, "running=No ");
  EXPECT_EQ(ReadStatus(), expected);
  EXPECT_FALSE(IsRunning("Project"));
  EXPECT_TRUE(IsInstalled("Project"));
  EXPECT_EQ(ApplicationRunPath("Project"), kOwnPath);
  EXPECT_EQ(CountLog("Unregistered application [Project]"), 1);
}

}  // namespace
}  // namespace qel::status
