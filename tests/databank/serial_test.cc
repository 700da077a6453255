// Serial entries, entry removal and line counts, with their caches.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "helper_process.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

// Tests also name this file by the bare name "Data" (or " Data "), which the store resolves to
// this path, as the reads of kData after such calls show.
constexpr const char* kData = "C:\\Apps\\PM\\Data";

// One NextFreeSerial case: the bytes written to the databank, the base key, and the number
// expected back.
struct SerialCase {
  const char* name;
  const char* content;
  const char* base;
  std::int32_t next;
};
// Makes gtest print a failing case by its name rather than as the struct's raw bytes.
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

// FirstGap: File1 and File3 are taken, so 2 is the first free number. BlankValueCountsAsFree:
// "File1=   " trims to an empty value, so 1 counts as free. NumbersWithoutSeparator: under base
// "File1", File11 is serial 1 and File12 is serial 2, so 3 is next.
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

// Each instance is named after its case, so the names in the table must be valid test-name
// characters.
INSTANTIATE_TEST_SUITE_P(Cases, NextFreeSerialTest, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// AppendSerial trims its three string arguments in place, and " Data " resolves to kData.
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

// With base "File", the key File12 is serial 12, and the eleven appends fill 1 to 11, so 13 is
// next. With base "File1", File12 is serial 2 and the appended File11 is serial 1, so 3 is next.
// The value stored under File12 stays untouched.
TEST_F(StoreTest, FileTwelveIsFileOneTwo) {
  drive_.Write(kData, "File12=x\r\n");
  for (int i = 1; i <= 11; ++i) AppendSerial(kData, "File", "v" + std::to_string(i));
  EXPECT_EQ(NextFreeSerial(kData, "File"), 13);
  EXPECT_EQ(NextFreeSerial(kData, "File1"), 3);
  EXPECT_EQ(DatabankQuery(kData, "File12"), "x");
}

// Counts the logged lines that contain " Query [", so a test can tell whether a call read the
// databank.
std::size_t CountQueryLines(const std::vector<std::string>& log) {
  std::size_t n = 0;
  for (const std::string& line : log) n += line.find(" Query [") != std::string::npos;
  return n;
}

// The first append logs its own line first and then two query lines. The second append logs none,
// because it takes its number from the serial cache that the first append advanced.
TEST_F(StoreTest, SecondAppendTakesItsNumberFromTheCache) {
  drive_.Write(kData, "File1=a\r\n");
  Options().io_logging = true;
  EXPECT_EQ(AppendSerial(kData, "File", "b"), SetOutcome::kAppended);
  const std::vector<std::string> first = LogTexts();
  EXPECT_EQ(first.front(), "Database C:\\Apps\\PM\\Data Append serial [File] [b]");
  EXPECT_EQ(CountQueryLines(first), 2u);
  EXPECT_EQ(AppendSerial(kData, "File", "c"), SetOutcome::kAppended);
  EXPECT_EQ(CountQueryLines(LogTexts()), 2u);  // no query for the second
  EXPECT_EQ(drive_.Read(kData), "File1=a\r\nFile2=b\r\nFile3=c\r\n");
}

// Filling the gap at 2 must not leave 3 cached as the next number, since File3 exists. The next
// append skips the taken 3 and 4 and lands on 5.
TEST_F(StoreTest, FillingAGapDoesNotLeadTheNextAppendOntoAnExistingEntry) {
  drive_.Write(kData, "File1=a\r\nFile3=c\r\nFile4=d\r\n");
  AppendSerial(kData, "File", "b");
  AppendSerial(kData, "File", "e");
  EXPECT_EQ(drive_.Read(kData), "File1=a\r\nFile3=c\r\nFile4=d\r\nFile2=b\r\nFile5=e\r\n");
}

// Settle makes the store trust the file's stamp, so the number found for it stays in the cache.
TEST_F(StoreTest, StaleNumberIsCheckedUnderTheLockBeforeWriting) {
  drive_.Write(kData, "File1=a\r\n");
  Settle(kData);
  EXPECT_EQ(NextFreeSerial(kData, "File"), 2);
  // File2 appears without any stamp change (so the cached 2 is still served). The line
  // index, trusted on the same stamp too, is gone (as when it was pushed out by others), so
  // the write reads the locked file.
  ChangeKeepingStamp(kData, "File2=a\r\n");
  state().line_indexes.DropAll();
  EXPECT_EQ(NextFreeSerial(kData, "File"), 2);
  EXPECT_EQ(AppendSerial(kData, "File", "new"), SetOutcome::kAppended);
  // ChangeKeepingStamp wrote "File2=a\r\n" over the nine bytes of "File1=a\r\n". So File1 is gone,
  // and the append, seeing File2 in the locked file, stores under 3 and not the cached 2.
  EXPECT_EQ(drive_.Read(kData), "File2=a\r\nFile3=new\r\n");
}

// The helper's append changes the file's stamp, so the store's next lookup reads the file again
// and sees File3.
TEST_F(StoreTest, AnotherProcessAppendingInBetweenIsSeen) {
  drive_.Write(kData, "File1=a\r\n");
  EXPECT_EQ(AppendSerial(kData, "File", "mine"), SetOutcome::kAppended);
  ASSERT_EQ(RunHelper({"append-serial", kData, "File", "theirs"}), 0);
  EXPECT_EQ(NextFreeSerial(kData, "File"), 4);
  EXPECT_EQ(AppendSerial(kData, "File", "mine again"), SetOutcome::kAppended);
  EXPECT_EQ(drive_.Read(kData), "File1=a\r\nFile2=mine\r\nFile3=theirs\r\nFile4=mine again\r\n");
}

// The 1 found while the file was missing is not served once the file exists.
TEST_F(StoreTest, NumberCachedForAMissingFileIsNotUsedOnceItExists) {
  EXPECT_EQ(NextFreeSerial(kData, "File"), 1);
  drive_.Write(kData, "File1=a\r\n");
  EXPECT_EQ(NextFreeSerial(kData, "File"), 2);
}

// An empty value adds no entry and reports kRewritten. The file still holds only File1, so 2 stays
// the next number.
TEST_F(StoreTest, EmptyValueAppendRemovesAndKeepsTheNumberFree) {
  drive_.Write(kData, "File1=a\r\n");
  EXPECT_EQ(AppendSerial(kData, "File", ""), SetOutcome::kRewritten);
  EXPECT_EQ(NextFreeSerial(kData, "File"), 2);
  EXPECT_EQ(AppendSerial(kData, "File", "b"), SetOutcome::kAppended);
  EXPECT_EQ(drive_.Read(kData), "File1=a\r\nFile2=b\r\n");
}

// "Data" and "data" name the same file but take separate slots, 1 and 2, in call order. With
// caching off, the cursor stays at 2, so an uncached lookup takes no slot.
TEST_F(StoreTest, SerialCacheKeysOnTheNameAsGivenAndRotates) {
  drive_.Write(kData, "File1=a\r\n");
  std::string lower = "data";
  NextFreeSerial("Data", "File");
  NextFreeSerial(lower, "File");
  EXPECT_EQ(SerialCache().slots[1].databank, "Data");
  EXPECT_EQ(SerialCache().slots[2].databank, "data");
  EXPECT_EQ(SerialCache().slots[1].next, 2);
  Options().caching = false;
  NextFreeSerial("Data", "Other");
  EXPECT_EQ(SerialCache().cursor, 2);
}

// Both "k=1" and "K = 2" go, since the key is matched with other letter case and with spaces
// trimmed. "Title" has no '=' and is kept.
TEST_F(StoreTest, RemoveEntryRemovesEveryLineOfTheKey) {
  drive_.Write(kData, "A=1\r\nk=1\r\nTitle\r\nK = 2\r\n");
  Options().io_logging = true;
  std::string key = " k ";
  EXPECT_EQ(RemoveEntry("Data", key), SetOutcome::kRewritten);
  EXPECT_EQ(key, "k");
  EXPECT_EQ(drive_.Read(kData), "A=1\r\nTitle\r\n");
  EXPECT_EQ(LogTexts().front(), "Database Data serial 0 RemoveEntry [k]");
  // For a missing databank nothing is removed, and no file is created.
  EXPECT_EQ(RemoveEntry("C:\\Apps\\PM\\Missing", "k"), SetOutcome::kUnchanged);
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Missing"));
}

struct LineCountCase {
  const char* name;
  const char* content;  // nullptr: no file
  std::int32_t count;
};
void PrintTo(const LineCountCase& c, std::ostream* os) { *os << c.name; }

// A single trailing empty line is not counted, but a second one is, as is an empty line between
// entries. A lone CR or a lone LF also ends a line.
const LineCountCase kLineCountCases[] = {
    {"TwoLines", "a\r\nb\r\n", 2},
    {"OneEmptyLineMore", "a\r\nb\r\n\r\n", 2},
    {"TwoEmptyLinesMore", "a\r\nb\r\n\r\n\r\n", 3},
    {"EmptyLineInside", "a\r\n\r\nb\r\n", 3},
    {"LastLineWithoutEnd", "a\r\nb", 2},
    {"OnlyALineEnd", "\r\n", 0},
    {"EmptyFile", "", 0},
    {"MissingFile", nullptr, 0},
    {"LoneCr", "a\rb\r", 2},
    {"LoneLf", "a\nb\n", 2},
};

class LineCountTest : public StoreTest, public ::testing::WithParamInterface<LineCountCase> {};

TEST_P(LineCountTest, CountsLines) {
  if (GetParam().content != nullptr) drive_.Write(kData, GetParam().content);
  std::string name = " Data ";
  EXPECT_EQ(LineCount(name), GetParam().count);
  EXPECT_EQ(name, "Data");
}

INSTANTIATE_TEST_SUITE_P(Cases, LineCountTest, ::testing::ValuesIn(kLineCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "a\rb\rc\r" has the same six bytes as "a\r\nb\r\n", as ChangeKeepingStamp requires. Only the
// first count is logged, because the cached answer writes no log line. A normal write changes the
// stamp, so the count is taken again.
TEST_F(StoreTest, LineCountIsCachedAndLogged) {
  drive_.Write(kData, "a\r\nb\r\n");
  Settle(kData);
  Options().io_logging = true;
  EXPECT_EQ(LineCount("Data"), 2);
  ChangeKeepingStamp(kData, "a\rb\rc\r");
  EXPECT_EQ(LineCount("Data"), 2);  // from the cache
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{"Database Data serial 1(number of lines) ==>> [2]"});
  drive_.Write(kData, "a\r\nb\r\nc\r\n");
  EXPECT_EQ(LineCount("Data"), 3);
}

// Before appending, the store ends the unterminated "C=3" with CRLF, which gives the four lines
// counted afterwards.
TEST_F(StoreTest, ReadersAgreeOnALoneLfFile) {
  // A databank edited by hand on Linux: every reader sees the same three entries.
  drive_.Write(kData, "A=1\nB=2\nC=3");
  EXPECT_EQ(LineCount("Data"), 3);
  EXPECT_EQ(DatabankQuery("Data", "B"), "2");
  EXPECT_EQ(DatabankEntries("Data").size(), 3u);
  EXPECT_EQ(AppendSerial("Data", "File", "x"), SetOutcome::kAppended);
  EXPECT_EQ(drive_.Read(kData), "A=1\nB=2\nC=3\r\nFile1=x\r\n");
  EXPECT_EQ(LineCount("Data"), 4);
}

}  // namespace
}  // namespace qel::databank::testing
