// Racy stamps: what the store read from a file changed just before (or stamped in the future)
// is checked against the content before the stamp is trusted; what it read from an older
// file, or wrote itself, costs one look at the file per call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/files.h"
#include "platform/files_test_helper.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

constexpr const char* kData = "C:\\Apps\\PM\\Data";

// What one look at the file's stamp costs the system: a StampOf of it. (On Linux one stat,
// nothing opened; on Windows the file is opened for its attributes and closed again.)
platform::FileCallCounts LookCost() {
  const platform::FileCallCounts before = platform::FileCallsForTesting();
  EXPECT_TRUE(platform::StampOf(kData).has_value());
  return platform::FileCallsForTesting() - before;
}

// Expects cost to be one look at the file's stamp, nothing more.
void ExpectOneLook(const platform::FileCallCounts& cost) {
  const platform::FileCallCounts look = LookCost();
  EXPECT_EQ(cost.stats, look.stats);
  EXPECT_EQ(cost.opens, look.opens);
  EXPECT_EQ(cost.reads, 0);
  EXPECT_EQ(cost.writes, 0);
  EXPECT_EQ(cost.locks, 0);
  EXPECT_EQ(cost.closes, look.closes);
  EXPECT_EQ(cost.total(), look.total());
}

// One operation of the store, its answer as text.
using Operation = std::function<std::string()>;

struct RacyCase {
  const char* name;
  const char* before;  // the file as the store first reads it
  const char* after;   // the same length, written with the same stamp
  Operation call;
  const char* answer_before;
  const char* answer_after;
};
void PrintTo(const RacyCase& c, std::ostream* os) { *os << c.name; }

const RacyCase kRacyCases[] = {
    {"QueryOfAValue", "Name=Alpha\r\n", "Name=Omega\r\n",
     [] { return DatabankQuery(kData, "Name"); }, "Alpha", "Omega"},
    {"QueryOfAMissingKey", "A=1\r\nB=2\r\n", "A=1\r\nC=3\r\n",
     [] { return DatabankQuery(kData, "C"); }, "", "3"},
    {"LineCount", "a\r\nb\r\n", "a\rb\rc\r", [] { return std::to_string(LineCount(kData)); }, "2",
     "3"},
    {"NextFreeSerial", "File1=a\r\nFile9=b\r\n", "File1=a\r\nFile2=b\r\n",
     [] { return std::to_string(NextFreeSerial(kData, "File")); }, "2", "3"},
    {"RecordCheck", "File1=qel://7/C:\\x\\a\r\n", "File1=qel://7/C:\\x\\b\r\n",
     [] { return std::string(FileEntryEndsWith(kData, "C:\\x\\b") ? "yes" : "no"); }, "no", "yes"},
};

class RacyChangeTest : public StoreTest, public ::testing::WithParamInterface<RacyCase> {};

// A same-length change, the modification time set back to the one cached, while the file is
// within its racy margin: the next call sees it.
TEST_P(RacyChangeTest, SameStampChangeOfARacyFileIsSeen) {
  const RacyCase& c = GetParam();
  drive_.Write(kData, c.before);
  KeepRacy(kData);
  EXPECT_EQ(c.call(), c.answer_before);
  ChangeKeepingStamp(kData, c.after);
  EXPECT_EQ(c.call(), c.answer_after);
  EXPECT_EQ(c.call(), c.answer_after);
}

// The same change of a settled file is the one left unseen (a stamp no change of an older
// file can keep): the caches answer, and the answer is the cached one.
TEST_P(RacyChangeTest, SettledFileIsTrustedOnItsStamp) {
  const RacyCase& c = GetParam();
  drive_.Write(kData, c.before);
  Settle(kData);
  EXPECT_EQ(c.call(), c.answer_before);
  ChangeKeepingStamp(kData, c.after);
  const platform::FileCallCounts before = platform::FileCallsForTesting();
  EXPECT_EQ(c.call(), c.answer_before);
  ExpectOneLook(platform::FileCallsForTesting() - before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RacyChangeTest, ::testing::ValuesIn(kRacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, RacyWriteCacheEntryIsCheckedBeforeAWriteIsSkipped) {
  drive_.Write(kData, "Name=Alpha\r\n");
  KeepRacy(kData);
  EXPECT_EQ(DatabankSet(kData, "Name", "Alpha"), SetOutcome::kUnchanged);
  ChangeKeepingStamp(kData, "Name=Omega\r\n");
  EXPECT_EQ(DatabankSet(kData, "Name", "Alpha"), SetOutcome::kInscribed);
  EXPECT_EQ(drive_.Read(kData), "Name=Alpha\r\n");
}

TEST_F(StoreTest, RacyLinesAreReadAgainUnderTheLockBeforeAnAppend) {
  drive_.Write(kData, "File1=a\r\nFile9=b\r\n");
  KeepRacy(kData);
  EXPECT_EQ(NextFreeSerial(kData, "File"), 2);
  ChangeKeepingStamp(kData, "File1=a\r\nFile2=b\r\n");
  EXPECT_EQ(AppendSerial(kData, "File", "new"), SetOutcome::kAppended);
  EXPECT_EQ(drive_.Read(kData), "File1=a\r\nFile2=b\r\nFile3=new\r\n");
}

TEST_F(StoreTest, UnchangedRacyFileIsReadAtEachCallUntilItSettles) {
  drive_.Write(kData, "Name=Alpha\r\n");
  KeepRacy(kData);
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  const platform::FileCallCounts before = platform::FileCallsForTesting();
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  const platform::FileCallCounts cost = platform::FileCallsForTesting() - before;
  // The look at its stamp, and the file opened once more to be read.
  EXPECT_EQ(cost.opens, LookCost().opens + 1);
  EXPECT_GE(cost.reads, 1);
}

// What one call costs the system, for a settled file whose caches answer: one look at the
// file, nothing opened.
struct CachedCase {
  const char* name;
  Operation fill;   // fills the caches (reads, or writes, the file)
  Operation again;  // answered from them
  const char* answer;
};
void PrintTo(const CachedCase& c, std::ostream* os) { *os << c.name; }

const CachedCase kCachedCases[] = {
    {"QueryFromTheReadCache", [] { return DatabankQuery(kData, "K"); },
     [] { return DatabankQuery(kData, "K"); }, "1"},
    {"QueryFromTheLineIndex", [] { return DatabankQuery(kData, "K"); },
     [] { return DatabankQuery(kData, "File1"); }, "qel://7/C:\\x\\a"},
    {"QueryFromTheWriteCache", [] { return DatabankSet(kData, "W", "x").key; },
     [] { return DatabankQuery(kData, "W"); }, "x"},
    {"SetFromTheWriteCache", [] { return DatabankSet(kData, "W", "x").key; },
     [] {
       return std::string(DatabankSet(kData, "W", "x") == SetOutcome::kCached ? "cached" : "");
     },
     "cached"},
    {"LineCount", [] { return std::to_string(LineCount(kData)); },
     [] { return std::to_string(LineCount(kData)); }, "2"},
    {"NextFreeSerial", [] { return std::to_string(NextFreeSerial(kData, "File")); },
     [] { return std::to_string(NextFreeSerial(kData, "File")); }, "2"},
    {"RecordCheck", [] { return std::to_string(LineCount(kData)); },
     [] { return std::string(FileEntryEndsWith(kData, "C:\\x\\a") ? "yes" : "no"); }, "yes"},
};

class CachedCallTest : public StoreTest, public ::testing::WithParamInterface<CachedCase> {};

TEST_P(CachedCallTest, SettledFileCostsOneLookPerCall) {
  const CachedCase& c = GetParam();
  drive_.Write(kData, "File1=qel://7/C:\\x\\a\r\nK=1\r\n");
  Settle(kData);
  c.fill();
  for (int i = 0; i < 3; ++i) {
    const platform::FileCallCounts before = platform::FileCallsForTesting();
    EXPECT_EQ(c.again(), c.answer);
    SCOPED_TRACE("call " + std::to_string(i));
    ExpectOneLook(platform::FileCallsForTesting() - before);
  }
}

// What the store wrote itself under the lock takes its stamp from the locked file and is not
// racy, even in a file stamped in the future: the next calls cost one look each.
TEST_P(CachedCallTest, OwnWritesAreNotRacy) {
  const CachedCase& c = GetParam();
  drive_.Write(kData, "File1=qel://7/C:\\x\\a\r\n");
  KeepRacy(kData);
  ASSERT_EQ(DatabankSet(kData, "K", "1"), SetOutcome::kAppended);
  c.fill();
  const platform::FileCallCounts before = platform::FileCallsForTesting();
  EXPECT_EQ(c.again(), c.answer);
  ExpectOneLook(platform::FileCallsForTesting() - before);
}

INSTANTIATE_TEST_SUITE_P(Cases, CachedCallTest, ::testing::ValuesIn(kCachedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The write of a serial entry, its number taken from the serial cache's hint: nothing read
// (the line index describes the file), one write of the bytes and at most one of the time.
// (What the rest costs each system: posix/append_costs_test.cc.)
TEST_F(StoreTest, AppendOfASerialEntryReadsNothing) {
  drive_.Write(kData, "File1=a\r\n");
  for (const bool racy : {false, true}) {
    SCOPED_TRACE(racy ? "a file stamped in the future" : "a settled file");
    racy ? KeepRacy(kData) : Settle(kData);
    ASSERT_FALSE(AppendSerial(kData, "File", "first").failed());
    const platform::FileCallCounts before = platform::FileCallsForTesting();
    ASSERT_EQ(AppendSerial(kData, "File", "second"), SetOutcome::kAppended);
    const platform::FileCallCounts cost = platform::FileCallsForTesting() - before;
    EXPECT_EQ(cost.reads, 0);
    EXPECT_GE(cost.writes, 1);
    EXPECT_LE(cost.writes, 2);
    EXPECT_GE(cost.locks, 1);
  }
  EXPECT_EQ(drive_.Read(kData),
            "File1=a\r\nFile2=first\r\nFile3=second\r\nFile4=first\r\nFile5=second\r\n");
}

// A run of appends to a long list takes each number from the serial cache's newest entry
// (the one the last append stored): a handful of keys looked up per append, never the list.
TEST_F(StoreTest, ARunOfAppendsLooksUpAHandfulOfKeysEach) {
  std::string content;
  for (int i = 1; i <= 300; ++i) content += "File" + std::to_string(i) + "=x\r\n";
  drive_.Write(kData, content);
  Settle(kData);
  ASSERT_EQ(AppendSerial(kData, "File", "first"), SetOutcome::kAppended);
  std::string name = kData;
  const std::string path = ResolveDatabankPath(name);
  for (int i = 0; i < 12; ++i) {
    const std::uint64_t before =
        state().line_indexes.Find(path, platform::StampOf(kData))->keys_looked_up();
    ASSERT_EQ(AppendSerial(kData, "File", "more"), SetOutcome::kAppended);
    const std::uint64_t after =
        state().line_indexes.Find(path, platform::StampOf(kData))->keys_looked_up();
    EXPECT_LE(after - before, 4u) << "append " << i;
  }
  EXPECT_EQ(NextFreeSerial(kData, "File"), 314);
}

// The store keeps the host mapping of the file it looked at last; a drive moved elsewhere
// between two calls (QEL_DRIVE_C changed) is followed at the next call.
TEST_F(StoreTest, ADriveMovedBetweenTwoCallsIsFollowed) {
  drive_.Write(kData, "Name=Alpha\r\n");
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  const std::string elsewhere =
      std::filesystem::path(drive_.c_root()).parent_path().string() + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/Apps/PM");
  { std::ofstream(elsewhere + "/Apps/PM/Data", std::ios::binary) << "Name=Omega\r\n"; }
  drive_.SetEnv("QEL_DRIVE_C", elsewhere);
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Omega");
}

}  // namespace
}  // namespace qel::databank::testing
