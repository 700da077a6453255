// What appending a serial entry costs the system on Linux, call by call: an open, one lock
// byte, the write, the looks around it and the close.
#include <gtest/gtest.h>

#include <string>

#include "databank/databank.h"
#include "platform/files_test_helper.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

constexpr const char* kData = "C:\\Apps\\PM\\Data";

// The write of a serial entry, its number taken from the serial cache's hint: the open (and
// its check that a regular file was opened), the lock, the check that the name still leads to
// the locked file (which gives the stamp the decision is made on), the write, the look at the
// file after it (and, where the clock had not moved on, the time pushed on and looked at
// again), the close. Nothing read: the line index describes the file.
TEST_F(StoreTest, AppendOfASerialEntryCostsTheWriteAlone) {
  drive_.Write(kData, "File1=a\r\n");
  for (const bool racy : {false, true}) {
    SCOPED_TRACE(racy ? "a file stamped in the future" : "a settled file");
    racy ? KeepRacy(kData) : Settle(kData);
    ASSERT_FALSE(AppendSerial(kData, "File", "first").failed());
    const platform::FileCallCounts before = platform::FileCallsForTesting();
    ASSERT_EQ(AppendSerial(kData, "File", "second"), SetOutcome::kAppended);
    const platform::FileCallCounts cost = platform::FileCallsForTesting() - before;
    EXPECT_EQ(cost.opens, 1);
    EXPECT_EQ(cost.locks, 1);
    EXPECT_EQ(cost.reads, 0);
    EXPECT_EQ(cost.closes, 1);
    EXPECT_GE(cost.writes, 1);
    EXPECT_LE(cost.writes, 2);
    EXPECT_EQ(cost.stats, 2 + cost.writes);
  }
  EXPECT_EQ(drive_.Read(kData),
            "File1=a\r\nFile2=first\r\nFile3=second\r\nFile4=first\r\nFile5=second\r\n");
}

}  // namespace
}  // namespace qel::databank::testing
