// Serial entries, entry removal and line counts, with their caches.
#include <gtest/gtest.h>

#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

constexpr const char* kData = "C:\\Apps\\PM\\Data";

struct SerialCase {
  const char* name;
  const char* content;
  const char* base;
  std::int32_t next;
};

const SerialCase kSerialCases[] = {
    {"Empty", "", "File", 1},
    {"TwoEntries", "File1=a\r\nFile2=b\r\n", "File", 3},
    {"FirstGap", "File1=a\r\nFile3=c\r\n", "File", 2},
    {"BlankValueCountsAsFree", "File1=   \r\nFile2=b\r\n", "File", 1},
    {"OtherLetterCaseIsTheSameKey", "FILE1=a\r\nfile2=b\r\n", "File", 3},
    {"NumbersWithoutSeparator", "File12=a\r\nFile11=b\r\n", "File1", 3},
};

class NextFreeSerialTest : public StoreTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(NextFreeSerialTest, FindsTheFirstFreeNumber) {
  drive_.Write(kData, GetParam().content);
  std::string base = GetParam().base;
  EXPECT_EQ(NextFreeSerial(kData, base), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextFreeSerialTest, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, AppendSerialStoresUnderTheNextNumber) {
  drive_.Write(kData, "File1=a\r\nFile2=b\r\n");
  std::string db = " Data ";
  std::string base = " File ";
  std::string value = " c ";
  EXPECT_EQ(AppendSerial(db, base, value), SetOutcome::kAppended);
  EXPECT_EQ(db, "Data");
  EXPECT_EQ(base, "File");
  EXPECT_EQ(value, "c");
  EXPECT_EQ(drive_.Read(kData), "File1=a\r\nFile2=b\r\nFile3=c\r\n");
}

TEST_F(StoreTest, FileTwelveIsFileOneTwo) {
  drive_.Write(kData, "File12=x\r\n");
  for (int i = 1; i <= 11; ++i) AppendSerial(kData, "File", "v" + std::to_string(i));
  EXPECT_EQ(NextFreeSerial(kData, "File"), 13);
  EXPECT_EQ(NextFreeSerial(kData, "File1"), 3);
  EXPECT_EQ(DatabankQuery(kData, "File12"), "x");
}

}  // namespace
}  // namespace qel::databank::testing
