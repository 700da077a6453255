// Swap files: their names, the wait for another writer, the time-out, and the claim.
#include "databank/swap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "store_fixture.h"
#include "support/host_files.h"

namespace qel::databank::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

constexpr const char* kData = "C:\\Apps\\PM\\Data";
constexpr const char* kSwap = "C:\\TEMP\\DSP.PM.Data.TMP";

// The swap name holds the databank's file name as found, so the file must be there.
class SwapTest : public StoreTest {
 protected:
  SwapTest() { drive_.Write(kData, "Name=Bo\r\nA=1\r\n"); }
};

TEST_F(StoreTest, SwapNames) {
  drive_.Write("C:\\TEMP\\STATUS", "");
  drive_.Write("C:\\Apps\\PM\\data", "");
  drive_.Write("C:\\loose", "");
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\FileLoc", "C:\\TEMP\\DSP.Root.FileLoc.TMP"},
      {"  C:\\TEMP\\STATUS ", "C:\\TEMP\\DSP.TEMP.STATUS.TMP"},
      {"NoSuchFile", "C:\\TEMP\\DSP.Root..TMP"},
      {"C:\\Apps\\PM\\DATA", "C:\\TEMP\\DSP.PM.data.TMP"},  // the name as the folder lists it
      {"C:\\loose", "C:\\TEMP\\DSP.Root.loose.TMP"},        // a drive root: no "C:" in the name
      {"C:/Apps/PM/data", "C:\\TEMP\\DSP.PM.data.TMP"},
  };
  for (const auto& [databank, swap] : cases)
    EXPECT_EQ(SwapPathOf(DatabankTempDir(), Trim(databank)), swap);
}

TEST_F(SwapTest, FreeSwapIsClaimedAtOnceWithTheProcessId) {
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  std::string databank = kData;
  const Result<SwapClaim> claim = AllocateSwap(store(), databank);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->path, kSwap);
  EXPECT_EQ(drive_.Read(kSwap), std::to_string(platform::CurrentProcessId()) + "\r\n");
  EXPECT_EQ(clock.total_slept(), milliseconds(0));
  EXPECT_FALSE(drive_.Exists(kLogFile));
  ReleaseSwap(*claim);
  EXPECT_FALSE(drive_.Exists(kSwap));
}

TEST_F(SwapTest, WaitsForAnotherWritersSwapToGo) {
  drive_.Write(kSwap, "4242\r\n");
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  clock.SetSleepHook([&] {
    if (clock.total_slept() >= seconds(2)) fs::remove(drive_.Host(kSwap));
  });
  std::string databank = kData;
  const Result<SwapClaim> claim = AllocateSwap(store(), databank);
  ASSERT_TRUE(claim);
  EXPECT_GE(clock.total_slept(), seconds(2));
  EXPECT_LT(clock.total_slept(), seconds(3));
  EXPECT_FALSE(drive_.Exists(kLogFile));  // nothing logged, nothing timed out
  ReleaseSwap(*claim);
}

TEST_F(SwapTest, AbandonedSwapIsRemovedAfterSevenSeconds) {
  drive_.Write(kSwap, "4242\r\n");
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  Options().io_logging = true;
  std::string databank = kData;
  const Result<SwapClaim> claim = AllocateSwap(store(), databank);
  ASSERT_TRUE(claim);
  EXPECT_GT(clock.total_slept(), seconds(7));
  EXPECT_LT(clock.total_slept(), seconds(8));
  const std::vector<std::string> log = LogTexts();
  // A waiting line at the first sighting and then once a second, until the time-out.
  ASSERT_EQ(log.size(), 9u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(log[i], "!!! Swap conflict [C:\\TEMP\\DSP.PM.Data.TMP] Waiting...");
  }
  EXPECT_EQ(log[7], "!!! Swap conflict [C:\\TEMP\\DSP.PM.Data.TMP] TIMEOUT. File removed.");
  EXPECT_EQ(log[8],
            "Database [C:\\Apps\\PM\\Data] ==>> allocated swap [C:\\TEMP\\DSP.PM.Data.TMP]");
  ReleaseSwap(*claim);
}

TEST_F(SwapTest, TimeOutLineIsWrittenWithLoggingOffAndEachCallWaitsItsOwnTime) {
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  for (int call = 1; call <= 2; ++call) {
    drive_.Write(kSwap, "4242\r\n");
    const auto slept_before = clock.total_slept();
    std::string databank = kData;
    const Result<SwapClaim> claim = AllocateSwap(store(), databank);
    ASSERT_TRUE(claim);
    EXPECT_GT(clock.total_slept() - slept_before, seconds(7));
    ReleaseSwap(*claim);
    EXPECT_EQ(LogTexts().size(), static_cast<std::size_t>(call));
  }
  EXPECT_EQ(LogTexts().back(),
            "!!! Swap conflict [C:\\TEMP\\DSP.PM.Data.TMP] TIMEOUT. File removed.");
}

TEST_F(SwapTest, AnotherWritersNewSwapStartsTheTimingAgain) {
  drive_.Write(kSwap, "4242\r\n");
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  bool replaced = false;
  clock.SetSleepHook([&] {
    if (!replaced && clock.total_slept() >= seconds(5)) {
      // The first writer finished and a second one claimed the name.
      fs::remove(drive_.Host(kSwap));
      drive_.Write(kSwap, "77\r\n");
      replaced = true;
    }
  });
  std::string databank = kData;
  const Result<SwapClaim> claim = AllocateSwap(store(), databank);
  ASSERT_TRUE(claim);
  EXPECT_GT(clock.total_slept(), seconds(12));
  ReleaseSwap(*claim);
}

TEST_F(SwapTest, SwapNameThatCannotBeDeletedEndsTheWaitAndTheWrite) {
  fs::create_directories(drive_.Host(kSwap));
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kFailed);
  EXPECT_EQ(drive_.Read(kData), "Name=Bo\r\nA=1\r\n");
  EXPECT_LT(clock.total_slept(), seconds(9));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"!!! Swap conflict [C:\\TEMP\\DSP.PM.Data.TMP] "
                                                 "TIMEOUT. File cannot be removed. Write given "
                                                 "up."});
  // Not remembered as written.
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Bo");
}

TEST_F(SwapTest, SwapTakenOverByAnotherWriterIsNotDeleted) {
  std::string databank = kData;
  const Result<SwapClaim> claim = AllocateSwap(store(), databank);
  ASSERT_TRUE(claim);
  fs::remove(drive_.Host(kSwap));
  drive_.Write(kSwap, "4242\r\n");
  ReleaseSwap(*claim);
  EXPECT_EQ(drive_.Read(kSwap), "4242\r\n");
}

TEST_F(SwapTest, MissingTemporaryFolderIsMadeForTheSwap) {
  fs::remove_all(drive_.Host("C:\\TEMP"));
  drive_.Write(kData, "Name=Bo\r\n");
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kRewritten);
  EXPECT_EQ(drive_.Read(kData), "Name=much wider\r\n");
  EXPECT_TRUE(fs::is_directory(drive_.Host("C:\\TEMP")));
}

TEST_F(SwapTest, RewriteStartsAgainWhenTheFileChangedWhileItWaitedForTheSwap) {
  // A writer of the family that honours only the swap file holds it, and rewrites the
  // databank meanwhile; the rewrite that waited works on the file as that writer left it.
  drive_.Write(kSwap, "Name=Bo\r\nA=1\r\n");
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  clock.SetSleepHook([&] {
    if (clock.total_slept() >= seconds(1) && drive_.Exists(kSwap)) {
      drive_.Write("C:\\Apps\\PM\\Data.new", "Name=Bo\r\nA=1\r\nB=2\r\n");
      qel::testing::ReplaceHostFile(drive_.Host("C:\\Apps\\PM\\Data.new"), drive_.Host(kData));
      fs::remove(drive_.Host(kSwap));
    }
  });
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kRewritten);
  EXPECT_EQ(drive_.Read(kData), "A=1\r\nB=2\r\nName=much wider\r\n");
  EXPECT_FALSE(drive_.Exists(kSwap));
}

// Another writer (or anyone who can write the temporary folder) renews the swap file every
// five seconds, each renewal a new file: the time-out never comes, but the whole wait is
// bounded by a few time-outs, after which the write is given up with its log line.
TEST_F(SwapTest, SwapThatKeepsChangingIsWaitedForAFewTimeoutsAtMost) {
  drive_.Write(kSwap, "4242\r\n");
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  auto renewed_at = seconds(0);
  clock.SetSleepHook([&] {
    // Renewed for a minute; a wait without end would then still get through, late.
    if (clock.total_slept() - renewed_at >= seconds(5) && clock.total_slept() < seconds(60)) {
      renewed_at = std::chrono::duration_cast<seconds>(clock.total_slept());
      fs::remove(drive_.Host(kSwap));
      drive_.Write(kSwap, std::to_string(renewed_at.count()) + "\r\n");
    }
  });
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kFailed);
  EXPECT_GE(clock.total_slept(), kSwapWaitTimeouts * kSwapConflictTimeout);
  EXPECT_LT(clock.total_slept(), kSwapWaitTimeouts * kSwapConflictTimeout + seconds(1));
  EXPECT_EQ(drive_.Read(kData), "Name=Bo\r\nA=1\r\n");
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"!!! Swap conflict [C:\\TEMP\\DSP.PM.Data.TMP] "
                                                 "TIMEOUT. File kept changing for [21] seconds. "
                                                 "Write given up."});
}

}  // namespace
}  // namespace qel::databank::testing
