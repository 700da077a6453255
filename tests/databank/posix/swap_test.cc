// Swap files on Linux: a symbolic link planted at the swap name, and a close signal ending the
// wait for a swap file.
#include "databank/swap.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

using std::chrono::seconds;
namespace fs = std::filesystem;

constexpr const char* kData = "C:\\Apps\\PM\\Data";
constexpr const char* kSwap = "C:\\TEMP\\DSP.PM.Data.TMP";

class PosixSwapTest : public StoreTest {
 protected:
  PosixSwapTest() { drive_.Write(kData, "Name=Bo\r\nA=1\r\n"); }
};

TEST_F(PosixSwapTest, SymbolicLinkAtTheSwapNameIsNotFollowed) {
  drive_.Write("C:\\Target", "precious\r\n");
  fs::create_symlink(drive_.Host("C:\\Target"), drive_.Host(kSwap));
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kRewritten);
  EXPECT_EQ(drive_.Read(kData), "A=1\r\nName=much wider\r\n");
  EXPECT_EQ(drive_.Read("C:\\Target"), "precious\r\n");
  EXPECT_FALSE(drive_.Exists(kSwap));  // the link was taken away after the time-out
  EXPECT_GT(clock.total_slept(), seconds(7));
}

// A close request ends the wait for a swap file at once: the write fails as cancelled.
TEST_F(PosixSwapTest, CloseRequestEndsTheWait) {
  drive_.Write(kSwap, "4242\r\n");
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  platform::InstallCloseSignals();
  ASSERT_EQ(raise(SIGTERM), 0);
  std::string databank = kData;
  const Result<SwapClaim> claim = AllocateSwap(store(), databank);
  EXPECT_TRUE(platform::TakeCloseRequest());
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.kind(), FailureKind::kCancelled);
  EXPECT_LT(clock.total_slept(), seconds(1));
  EXPECT_EQ(drive_.Read(kSwap), "4242\r\n");
}

}  // namespace
}  // namespace qel::databank::testing
