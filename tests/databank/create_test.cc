// EnsureDatabank (creation and the existence marker) and ForgetCached.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

// This is the full path the tests expect the short name "Data" to resolve to, which is why the
// FolderNames checks look in C:\Apps\PM.
constexpr const char* kData = "C:\\Apps\\PM\\Data";

TEST_F(StoreTest, MissingDatabankIsCreatedWithTheTwoMarkerLines) {
  // A fixed clock makes the TDS line comparable byte for byte; the expected text shows the clock's
  // fields as hour:minute:second, then month-day-year.
  platform::FakeClock clock({2026, 12, 7, 9, 34, 12, 0});
  platform::ScopedClock scoped(clock);
  // Blanks around the name show that EnsureDatabank trims the caller's own string in place.
  std::string name = "  Data ";
  // Logging is on so that the log file's absence proves creation writes no log line.
  Options().io_logging = true;
  (void)EnsureDatabank(name);
  EXPECT_EQ(name, "Data");
  EXPECT_EQ(drive_.Read(kData), "INTERNAL FLAG = EXISTS!\r\nTDS = 09:34:12 12-07-2026\r\n");
  EXPECT_FALSE(drive_.Exists(kLogFile));  // creation logs nothing
  EXPECT_EQ(FolderNames("C:\\Apps\\PM"), std::vector<std::string>{"Data"});
  // Creation leaves every read-cache slot empty.
  for (const CacheSlot& slot : ReadCache().slots) EXPECT_TRUE(slot.key.empty());
}

TEST_F(StoreTest, ExistingDatabankGetsWhatItLacks) {
  drive_.Write(kData, "A=1\r\n");
  const std::string modified = platform::ModificationTimeText(kData).value();
  (void)EnsureDatabank("Data");
  // The missing lines are appended TDS first, with no blanks around "=", and TDS holds the file's
  // modification time from before the call.
  EXPECT_EQ(drive_.Read(kData), "A=1\r\nTDS=" + modified + "\r\nINTERNAL FLAG=EXISTS!\r\n");
}

TEST_F(StoreTest, EmptyTdsIsReplacedByTheTimeBeforeAnyWrite) {
  drive_.Write(kData, "TDS=\r\nINTERNAL FLAG = EXISTS!\r\n");
  const std::string modified = platform::ModificationTimeText(kData).value();
  // The stamp is moved 30 hours back so that a TDS taken after EnsureDatabank's own write would
  // differ from it.
  SetModificationTime(kData, ModificationTime(kData) - std::chrono::hours(30));
  const std::string earlier = platform::ModificationTimeText(kData).value();
  ASSERT_NE(earlier, modified);
  (void)EnsureDatabank("Data");
  // The empty TDS line is dropped, and a filled one, with the earlier time, is appended after the
  // marker.
  EXPECT_EQ(drive_.Read(kData), "INTERNAL FLAG = EXISTS!\r\nTDS=" + earlier + "\r\n");
}

TEST_F(StoreTest, CompleteDatabankIsLeftAsItIs) {
  const std::string cases[] = {
      "INTERNAL FLAG = EXISTS!\r\nTDS = 09:34:12 12-07-2026\r\n",
      "TDS=x\r\nINTERNAL FLAG=exists!\r\n",  // set finds the same value, case aside
  };
  for (const std::string& content : cases) {
    drive_.Write(kData, content);
    const FileTime before = ModificationTime(kData);
    (void)EnsureDatabank("Data");
    EXPECT_EQ(drive_.Read(kData), content);
    // An unchanged modification time shows that nothing was written, not merely that the same
    // bytes were written again.
    EXPECT_EQ(ModificationTime(kData), before);
  }
}

TEST_F(StoreTest, EnsureDoesNothingForNoNameOrAnUncreatableFile) {
  (void)EnsureDatabank("");
  (void)EnsureDatabank("Folder\\");
  (void)EnsureDatabank("C:\\No\\Such\\Folder\\Data");
  // No folder is made on the way to the path whose folder is missing.
  EXPECT_FALSE(drive_.Exists("C:\\No"));
  EXPECT_EQ(FolderNames("C:\\Apps\\PM"), std::vector<std::string>{});
}

TEST_F(StoreTest, ReadOnlyDatabankWithoutMarkersIsNeverReplaced) {
  drive_.Write(kData, "A=1\r\n");
  // The file is made read-only on the host, so replacing it with a marked copy would be the only
  // way to add the markers.
  std::filesystem::permissions(drive_.Host(kData), std::filesystem::perms::owner_read);
  (void)EnsureDatabank("Data");
  EXPECT_EQ(drive_.Read(kData), "A=1\r\n");
}

// ---- ForgetCached

constexpr const char* kStatus = "C:\\TEMP\\STATUS";

TEST_F(StoreTest, ForgetCachedEmptiesTheEntriesOfAKeyWhateverTheCase) {
  drive_.Write(kStatus, "Redodo running=No\r\n");
  Settle(kStatus);
  EXPECT_EQ(DatabankQuery(kStatus, "Redodo running"), "No");
  // The value changes but the stamp does not, so the cache keeps answering "No" until the entry is
  // forgotten.
  ChangeKeepingStamp(kStatus, "Redodo running=Ye\r\n");
  EXPECT_EQ(DatabankQuery(kStatus, "Redodo running"), "No");  // from the cache
  std::string name = "redodo running ";
  ForgetCached(name);
  // ForgetCached trims and upper-cases the caller's string.
  EXPECT_EQ(name, "REDODO RUNNING");
  EXPECT_EQ(ReadCache().slots[1].key, "");
  // The entry lay in slot 1; forgetting clears both its key and its stamp.
  EXPECT_FALSE(ReadCache().slots[1].stamp.has_value());
  EXPECT_EQ(DatabankQuery(kStatus, "Redodo running"), "Ye");
}

TEST_F(StoreTest, ForgetCachedByShortNameFullPathAndKey) {
  drive_.Write(kData, "File1=a\r\nK=1\r\n");
  DatabankQuery(kData, "K");       // read cache, by path
  DatabankSet(kData, "W", "x");    // write cache, by path
  NextFreeSerial("Data", "File");  // serial cache, by short name
  LineCount("Data");               // line-count cache, by short name
  NextFreeSerial(kData, "File");   // serial cache, by full path
  LineCount(kData);                // line-count cache, by full path

  // A short name reaches only the entries cached under that short name; the entries cached by path
  // stay until the path itself is given.
  ForgetCached(" data ");  // the short name: its serial and line-count entries only
  EXPECT_EQ(ReadCache().slots[1].key, "K");
  EXPECT_EQ(WriteCache().slots[1].key, "W");
  EXPECT_EQ(SerialCache().slots[1].databank, "");
  EXPECT_EQ(SerialCache().slots[2].databank, kData);
  EXPECT_EQ(LineCountCache().slots[1].databank, "");
  EXPECT_EQ(LineCountCache().slots[2].databank, kData);

  ForgetCached("c:\\apps\\pm\\DATA");  // the full path: the rest
  EXPECT_EQ(ReadCache().slots[1].key, "");
  EXPECT_EQ(WriteCache().slots[1].key, "");
  EXPECT_EQ(SerialCache().slots[2].databank, "");
  EXPECT_EQ(LineCountCache().slots[2].databank, "");
  // Clearing slots does not move the cursor that the two line-count inserts left at 2.
  EXPECT_EQ(LineCountCache().cursor, 2);  // rotation goes on where it was
}

TEST_F(StoreTest, ForgetCachedByKeyAcrossDatabanks) {
  drive_.Write(kData, "File1=a\r\n");
  drive_.Write(kStatus, "File1=b\r\nOther=c\r\n");
  DatabankQuery(kData, "File1");
  DatabankQuery(kStatus, "File1");
  DatabankQuery(kStatus, "Other");
  NextFreeSerial(kData, "File1");
  // The name is matched as a key, letter case aside, in every databank: both File1 read entries
  // and the File1 serial entry go, while "Other" stays.
  ForgetCached("FILE1");
  EXPECT_EQ(ReadCache().slots[1].key, "");
  EXPECT_EQ(ReadCache().slots[2].key, "");
  EXPECT_EQ(ReadCache().slots[3].key, "Other");
  EXPECT_EQ(SerialCache().slots[1].key, "");
}

TEST_F(StoreTest, ForgetCachedWithAnEmptyNameLeavesFilledEntries) {
  drive_.Write(kData, "K=1\r\n");
  DatabankQuery(kData, "K");
  // Neither an empty name nor a name that matches nothing clears a filled slot.
  ForgetCached("");
  EXPECT_EQ(ReadCache().slots[1].key, "K");
  ForgetCached("nothing like it");
  EXPECT_EQ(ReadCache().slots[1].key, "K");
}

}  // namespace
}  // namespace qel::databank::testing
