// Rewrites on Windows while another program of the family holds the databank open without
// delete sharing (as they do for a moment while they read): the rewrite waits for it within
// the swap time-out, and when it gives up it says so in its result and in the I/O log,
// whatever the logging switch, with the databank whole and the swap file given back.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "databank/databank.h"
#include "store_fixture.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/win32/file_holder.h"

namespace qel::databank::testing {
namespace {

using qel::testing::ChildModeLaunch;
using qel::testing::ChildProcess;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kData = "C:\\Apps\\PM\\Data";

class ReplaceRefusedTest : public StoreTest {
 protected:
  ReplaceRefusedTest() { drive_.Write(kData, "Name=Bo\r\nA=1\r\n"); }
  // Another program of the family holds the databank open, without delete sharing.
  ChildProcess StartHolder(const std::string& how_long) {
    return qel::testing::StartFileHolder(drive_.Host(kData), how_long);
  }
  std::vector<std::string> SwapFolder() const { return FolderNames("C:\\TEMP"); }
};

TEST_F(ReplaceRefusedTest, RewriteWaitsUntilTheOtherProgramLetsGo) {
  ChildProcess holder = StartHolder("1500");
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kRewritten);
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_EQ(drive_.Read(kData), "A=1\r\nName=much wider\r\n");
  EXPECT_EQ(SwapFolder(), std::vector<std::string>{".keep"});
  EXPECT_FALSE(drive_.Exists(kLogFile));
}

TEST_F(ReplaceRefusedTest, RewriteGivesUpAfterTheSwapTimeOutAndSaysSo) {
  Options().swap_timeout = milliseconds(400);
  ASSERT_FALSE(Options().io_logging);
  ChildProcess holder = StartHolder("stdin");
  const WriteResult result = DatabankSet(kData, "Name", "much wider");
  EXPECT_EQ(result, SetOutcome::kFailed);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind, FailureKind::kBusy);
  EXPECT_NE(result.failure->Text().find("without delete sharing"), std::string::npos)
      << result.failure->Text();
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "!!! Replace refused [C:\\Apps\\PM\\Data] TIMEOUT. Write given up."});
  EXPECT_EQ(drive_.Read(kData), "Name=Bo\r\nA=1\r\n");
  EXPECT_EQ(SwapFolder(), std::vector<std::string>{".keep"});
  EXPECT_EQ(FolderNames("C:\\Apps\\PM"), (std::vector<std::string>{"Data", "Database_IO.log"}));
  // Not remembered as written; once the other program let go, the write goes through.
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Bo");
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_EQ(DatabankSet(kData, "Name", "much wider"), SetOutcome::kRewritten);
}

// Appends and in-place writes never replace the file: another program's reading handle does
// not stand in their way.
TEST_F(ReplaceRefusedTest, AppendsAndInPlaceWritesGoOnMeanwhile) {
  ChildProcess holder = StartHolder("stdin");
  EXPECT_EQ(DatabankSet(kData, "New", "1"), SetOutcome::kAppended);
  EXPECT_EQ(DatabankSet(kData, "Name", "Al"), SetOutcome::kInscribed);
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(seconds(30)).code, 0);
  EXPECT_EQ(drive_.Read(kData), "Name=Al\r\nA=1\r\nNew=1\r\n");
}

}  // namespace
}  // namespace qel::databank::testing
