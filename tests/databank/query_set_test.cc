// DatabankSet's choice of method and what it does to the file, the write cache, and
// DatabankQuery with its read cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "databank/write_plan.h"
#include "store_fixture.h"
#include "support/host_files.h"

namespace qel::databank::testing {
namespace {

// Relative databank names such as "Data" resolve to this path, so tests may pass either form; the
// fixture's drive_ maps the drive letter to a host folder for Write, Read, Exists and Host.
constexpr const char* kData = "C:\\Apps\\PM\\Data";

// One row of the parameterized set test: the file before, the DatabankSet arguments, the file
// expected after, and the expected outcome. method_note is the exact text MethodNote() must
// return, the same text the log prints after " Methods: ".
struct SetCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* key;
  const char* value;
  const char* after;
  const char* method_note;
  SetOutcome outcome;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// Worked example, NarrowerFilledWithSpaces: the value field after '=' in "Name = Alpha" is "
// Alpha", 6 bytes, so "Bo" is padded with four spaces to 6 bytes and the note says so. The space
// before '=' stays with the key. In WiderRewrittenToTheEnd, "Gamma" needs 5 bytes where "Bo" had
// 2, so the line is dropped and written again at the end.
const SetCase kSetCases[] = {
    {"NewKeyInMissingFile", nullptr, "Name", "Alpha", "Name=Alpha\r\n", "Appending. ",
     SetOutcome::kAppended},
    {"NewKeyAppended", "A=1\r\n", "Name", "Alpha", "A=1\r\nName=Alpha\r\n", "Appending. ",
     SetOutcome::kAppended},
    {"SameWidthInPlace", "Name=Alpha\r\nB=2\r\n", "name", "Gamma", "Name=Gamma\r\nB=2\r\n",
     "Overwriting existant. Inscribing. ", SetOutcome::kInscribed},
    {"NarrowerFilledWithSpaces", "Name = Alpha\r\n", "Name", "Bo", "Name =Bo    \r\n",
     "Overwriting existant. Inscribing. String enlarged (to 6 bytes). ", SetOutcome::kInscribed},
    {"WiderRewrittenToTheEnd", "Name=Bo\r\nOther=1\r\n", "Name", "Gamma",
     "Other=1\r\nName=Gamma\r\n",
     "Overwriting existant. Doesn't fit in or is empty (using standard method). ",
     SetOutcome::kRewritten},
    {"RemovalDropsKeyBlankAndKeylessLines",
     "Title line\r\nName=Alpha\r\n\r\n   \r\n=5\r\nx=\r\n  name = again\r\nB=2\r\n", "NAME", "",
     "Title line\r\nB=2\r\n", "Removing. Doesn't fit in or is empty (using standard method). ",
     SetOutcome::kRewritten},
    {"RemovalFromMissingFile", nullptr, "Name", "", nullptr,
     "Removing. Doesn't fit in or is empty (using standard method). ", SetOutcome::kUnchanged},
    {"AlreadyRecordedDespiteFilling", "Name =Bo    \r\n", "Name", "Bo", "Name =Bo    \r\n",
     " Value already recorded. Aborting write.", SetOutcome::kUnchanged},
    {"AlreadyRecordedLetterCaseAside", "Flag=YES\r\n", "Flag", "yes", "Flag=YES\r\n",
     " Value already recorded. Aborting write.", SetOutcome::kUnchanged},
    {"BlankAndTitleLinesDoNotStopTheScan", "\r\nTitle\r\nName=Alpha\r\n", "Name", "Bo",
     "\r\nTitle\r\nName=Bo   \r\n",
     "Overwriting existant. Inscribing. String enlarged (to 5 bytes). ", SetOutcome::kInscribed},
    {"LeadingSpacesBeforeTheKey", "A=1\r\n   Name=Alpha\r\n", "Name", "Bo",
     "A=1\r\n   Name=Bo   \r\n", "Overwriting existant. Inscribing. String enlarged (to 5 bytes). ",
     SetOutcome::kInscribed},
    {"EmptyValueLineHasNoRoom", "x=\r\nA=1\r\n", "x", "value", "A=1\r\nx=value\r\n",
     "Overwriting existant. Doesn't fit in or is empty (using standard method). ",
     SetOutcome::kRewritten},
    {"FirstOfDuplicateLinesOverwritten", "k=1\r\nk=2\r\n", "k", "3", "k=3\r\nk=2\r\n",
     "Overwriting existant. Inscribing. ", SetOutcome::kInscribed},
    {"RewriteLeavesOneLineOfTheKey", "k=1\r\nk=2\r\n", "k", "33", "k=33\r\n",
     "Overwriting existant. Doesn't fit in or is empty (using standard method). ",
     SetOutcome::kRewritten},
    {"TabBeforeEqualsIsPartOfTheKey", "Name\t=Alpha\r\n", "Name", "X", "Name\t=Alpha\r\nName=X\r\n",
     "Appending. ", SetOutcome::kAppended},
    // Files the store did not write.
    {"LoneCrLinesOverwrittenAtTheirOwnBytes", "A=1\rName=Alpha\rB=2\r", "Name", "Bo",
     "A=1\rName=Bo   \rB=2\r", "Overwriting existant. Inscribing. String enlarged (to 5 bytes). ",
     SetOutcome::kInscribed},
    {"LoneLfLinesOverwrittenAtTheirOwnBytes", "A=1\nName=Alpha\nB=2\n", "Name", "Bo",
     "A=1\nName=Bo   \nB=2\n", "Overwriting existant. Inscribing. String enlarged (to 5 bytes). ",
     SetOutcome::kInscribed},
    {"LoneLfLinesKeptApartByARewrite", "A=1\nName=Bo\nB=2", "Name", "Gamma",
     "A=1\r\nB=2\r\nName=Gamma\r\n",
     "Overwriting existant. Doesn't fit in or is empty (using standard method). ",
     SetOutcome::kRewritten},
    {"LastLineWithoutLineEndGetsOneBeforeAnAppend", "A=1", "K", "V", "A=1\r\nK=V\r\n",
     "Appending. ", SetOutcome::kAppended},
    {"LoneLfLastLineNeedsNoExtraLineEnd", "A=1\n", "K", "V", "A=1\nK=V\r\n", "Appending. ",
     SetOutcome::kAppended},
    {"ValueEndingInEqualsSurvivesARewrite", "a = b =\r\nName=Bo\r\n", "Name", "Gamma",
     "a = b =\r\nName=Gamma\r\n",
     "Overwriting existant. Doesn't fit in or is empty (using standard method). ",
     SetOutcome::kRewritten},
};

// Each row of kSetCases runs as its own test on a fresh StoreTest fixture.
class SetMethodTest : public StoreTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetMethodTest, ChoosesTheMethodAndWritesTheFile) {
  const SetCase& c = GetParam();
  // A null before leaves the file absent, so the append and removal paths are also exercised
  // against a missing file.
  if (c.before != nullptr) drive_.Write(kData, c.before);
  EXPECT_EQ(DatabankSet(kData, c.key, c.value), c.outcome);
  EXPECT_EQ(MethodNote(), c.method_note);
  // Only RemovalFromMissingFile has a null after: a removal must not create the file.
  if (c.after == nullptr) {
    EXPECT_FALSE(drive_.Exists(kData));
  } else {
    EXPECT_EQ(drive_.Read(kData), c.after);
  }
  // No swap file and no hidden temporary file is left behind.
  EXPECT_EQ(FolderNames("C:\\TEMP"), std::vector<std::string>{".keep"});
  // Only the databank may remain beside the data folder. The loop also accepts an empty listing,
  // which the missing-file removal leaves.
  for (const std::string& name : FolderNames("C:\\Apps\\PM")) EXPECT_EQ(name, "Data");
  // Whatever the method, a reader now finds the value (or nothing after a removal).
  NewStore();
  // AlreadyRecordedLetterCaseAside keeps the file's "YES" because the comparison ignores letter
  // case. A fresh reader therefore sees the stored spelling, not the "yes" that was passed.
  // Removals expect "", the value passed.
  EXPECT_EQ(DatabankQuery(kData, c.key), Trim(c.value) == "yes" ? "YES" : c.value);
}

// The row's name becomes the test name, so failures read as e.g.
// Cases/SetMethodTest.NarrowerFilledWithSpaces.
INSTANTIATE_TEST_SUITE_P(Cases, SetMethodTest, ::testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both calls take their strings by reference and leave them trimmed of surrounding spaces. The
// trimmed "Data" resolves to kData, as the file read back shows.
TEST_F(StoreTest, SetTrimsItsArgumentsInPlace) {
  std::string databank = "  Data  ";
  std::string key = " Name ";
  std::string value = "  Alpha ";
  EXPECT_EQ(DatabankSet(databank, key, value), SetOutcome::kAppended);
  EXPECT_EQ(databank, "Data");
  EXPECT_EQ(key, "Name");
  EXPECT_EQ(value, "Alpha");
  EXPECT_EQ(drive_.Read(kData), "Name=Alpha\r\n");
  std::string query_db = " Data ";
  std::string query_key = "  NAME  ";
  // The key matches regardless of letter case, after trimming.
  EXPECT_EQ(DatabankQuery(query_db, query_key), "Alpha");
  EXPECT_EQ(query_db, "Data");
  EXPECT_EQ(query_key, "NAME");
}

// An empty name, a key of only spaces, and a name ending in a backslash are ignored before any
// file or cache is touched. The loop checks that no write cache slot was claimed.
TEST_F(StoreTest, NothingHappensForAnEmptyNameOrKeyOrAFolderName) {
  EXPECT_EQ(DatabankSet("", "K", "V"), SetOutcome::kIgnored);
  EXPECT_EQ(DatabankSet("Data", "  ", "V"), SetOutcome::kIgnored);
  EXPECT_EQ(DatabankSet("Folder\\", "K", "V"), SetOutcome::kIgnored);
  EXPECT_EQ(DatabankQuery("", "K"), "");
  EXPECT_EQ(DatabankQuery("Data", ""), "");
  for (const CacheSlot& slot : WriteCache().slots) EXPECT_TRUE(slot.path.empty());
}

// A '=' in the key, or a line end in either argument, would split into or reparse as another line.
// The set fails and the file keeps its bytes.
TEST_F(StoreTest, KeysAndValuesThatWouldMakeOtherLinesAreRefused) {
  drive_.Write(kData, "a=1\r\n");
  EXPECT_EQ(DatabankSet(kData, "a=b", "2"), SetOutcome::kFailed);
  EXPECT_EQ(DatabankSet(kData, "K", "x\r\nSTATUS=evil"), SetOutcome::kFailed);
  EXPECT_EQ(DatabankSet(kData, "K\n2", "x"), SetOutcome::kFailed);
  EXPECT_EQ(drive_.Read(kData), "a=1\r\n");
}

TEST_F(StoreTest, ReadOnlyDatabankIsLeftAloneAndTheFailureReported) {
  drive_.Write(kData, "Name=Alpha\r\n");
  // Read-only on the host, so every method that opens the file for writing fails.
  std::filesystem::permissions(drive_.Host(kData), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
  // These values cover an in-place write of "Bo" (narrower) and "other" (same 5-byte width as
  // Alpha), a rewrite for the wider value, and a removal. The append is covered by the call after
  // the loop.
  for (const char* value : {"Bo", "Much wider value", "", "other"}) {
    EXPECT_EQ(DatabankSet(kData, "Name", value), SetOutcome::kFailed) << value;
  }
  EXPECT_EQ(DatabankSet(kData, "New", "x"), SetOutcome::kFailed);
  EXPECT_EQ(drive_.Read(kData), "Name=Alpha\r\n");
  // A failed write is not remembered as written.
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  EXPECT_EQ(DatabankQuery(kData, "New"), "");
}

// Each set logs a header with the name as passed, the Methods line, a swap line and the bytes
// inscribed: 6 for the padded in-place write, blank for a rewrite. The swap allocation line
// appears once, between the two sets.
TEST_F(StoreTest, SetLogsFourLinesWithTheMethod) {
  drive_.Write(kData, "Name = Alpha\r\nOther=1\r\n");
  store().Start();
  Options().io_logging = true;
  DatabankSet("Data", "Name", "Bo");
  DatabankSet("Data", "Other", "wide value");
  const std::vector<std::string> expected = {
      "Database Data serial  Set [Name], [Bo    ]",
      " Methods: Overwriting existant. Inscribing. String enlarged (to 6 bytes). ",
      " Swap serial  Set",
      " Bytes inscribed 6",
      "Database [Data] ==>> allocated swap [C:\\TEMP\\DSP.Root..TMP]",
      "Database Data serial 1 Set [Other], [wide value]",
      " Methods: Overwriting existant. Doesn't fit in or is empty (using standard method). ",
      " Swap serial 2 Set",
      " Bytes inscribed ",
  };
  EXPECT_EQ(LogTexts(), expected);
}

// The second identical set is answered from the write cache. Neither the bytes nor the
// modification time change, and only the DeCached line is logged.
TEST_F(StoreTest, SameValueTwiceIsAnsweredFromTheWriteCache) {
  EXPECT_EQ(DatabankSet(kData, "Name", "Alpha"), SetOutcome::kAppended);
  const FileTime mtime = ModificationTime(kData);
  Options().io_logging = true;
  EXPECT_EQ(DatabankSet(kData, "Name", "Alpha"), SetOutcome::kCached);
  EXPECT_EQ(drive_.Read(kData), "Name=Alpha\r\n");
  EXPECT_EQ(ModificationTime(kData), mtime);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "Database C:\\Apps\\PM\\Data Set [Name] ==>> DeCached from write "
                            "cache [Alpha] value already recorded"});
  // Another letter case is another value for the cache: the file is scanned.
  EXPECT_EQ(DatabankSet(kData, "Name", "ALPHA"), SetOutcome::kUnchanged);
}

// Trace: K0 goes to slot 1, K1 to 2, K2 to 3, K3 to 4, K4 wraps to 0 and K5 to 1, so five slots
// are used from index 1 and the cursor stays on the slot last written.
TEST_F(StoreTest, WriteCacheSlotsRotateFromSlotOne) {
  for (int i = 0; i < 6; ++i) DatabankSet(kData, "K" + std::to_string(i), "v");
  EXPECT_EQ(WriteCache().slots[1].key, "K5");
  EXPECT_EQ(WriteCache().slots[2].key, "K1");
  EXPECT_EQ(WriteCache().slots[0].key, "K4");
  EXPECT_EQ(WriteCache().slots[1].path, "C:\\Apps\\PM\\Data");
  EXPECT_EQ(WriteCache().cursor, 1);
}

// Turning off write_caching or the general caching switch keeps every slot empty. The repeated set
// then scans the file and reports kUnchanged rather than kCached.
TEST_F(StoreTest, WriteCacheCanBeSwitchedOff) {
  Options().write_caching = false;
  DatabankSet(kData, "Name", "Alpha");
  EXPECT_EQ(DatabankSet(kData, "Name", "Alpha"), SetOutcome::kUnchanged);
  for (const CacheSlot& slot : WriteCache().slots) EXPECT_TRUE(slot.key.empty());
  Options().write_caching = true;
  Options().caching = false;
  EXPECT_EQ(DatabankSet(kData, "Name", "Alpha"), SetOutcome::kUnchanged);
  for (const CacheSlot& slot : WriteCache().slots) EXPECT_TRUE(slot.key.empty());
}

// The set left "YES" in the file, yet the query returns "yes": the write cache answers with the
// value as it was set. The later same-length, same-stamp change to Omega is never read, as the
// single DeCached log line confirms.
TEST_F(StoreTest, QueryAfterSetComesFromTheWriteCacheWithoutReadingTheFile) {
  drive_.Write(kData, "Flag=YES\r\n");
  EXPECT_EQ(DatabankSet(kData, "Flag", "yes"), SetOutcome::kUnchanged);
  EXPECT_EQ(DatabankQuery(kData, "Flag"), "yes");
  DatabankSet(kData, "Name", "Alpha");
  ChangeKeepingStamp(kData, "Flag=YES\r\nName=Omega\r\n");
  Options().io_logging = true;
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  EXPECT_EQ(LogTexts(), std::vector<std::string>{
                            "Database C:\\Apps\\PM\\Data Query [Name] ==>> DeCached from write "
                            "cache [Alpha]"});
}

// The write cache holds the padded bytes, "Bo" plus three spaces to Alpha's 5. The query trims
// them, and the repeated set matches after trimming, so it is answered kCached.
TEST_F(StoreTest, InPlaceValueComesBackTrimmedFromTheWriteCache) {
  drive_.Write(kData, "Name=Alpha\r\n");
  DatabankSet(kData, "Name", "Bo");
  EXPECT_EQ(WriteCache().slots[1].value, "Bo   ");
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Bo");
  EXPECT_EQ(DatabankSet(kData, "Name", "Bo"), SetOutcome::kCached);
}

// On a settled file the empty answer for C is cached. The same-stamp change that adds C=3 is not
// seen. The real write to "C=33" changes the length and stamp, so C is read again.
TEST_F(StoreTest, MissCachedUntilTheFileChanges) {
  drive_.Write(kData, "A=1\r\nB=2\r\n");
  Settle(kData);
  EXPECT_EQ(DatabankQuery(kData, "C"), "");
  ChangeKeepingStamp(kData, "A=1\r\nC=3\r\n");
  Options().io_logging = true;
  EXPECT_EQ(DatabankQuery(kData, "C"), "");
  EXPECT_EQ(DatabankQuery(kData, "A"), "1");
  drive_.Write(kData, "A=1\r\nC=33\r\n");
  EXPECT_EQ(DatabankQuery(kData, "C"), "33");
  const std::vector<std::string> expected = {
      "Database C:\\Apps\\PM\\Data Query [C] ==>> DeCached from read cache []",
      "Database C:\\Apps\\PM\\Data serial 1 Query [A] ==>> [1]",
      "Database C:\\Apps\\PM\\Data serial 1 Query [C] ==>> [33]",
  };
  EXPECT_EQ(LogTexts(), expected);
}

// Flooring to the second and adding 100 ns and 200 ns gives two times in the same second. The
// store must tell them apart to see the same-length change.
TEST_F(StoreTest, SameLengthChangeWithinOneSecondIsSeen) {
  drive_.Write(kData, "Name=Alpha\r\n");
  // Two modification times within one second, 100 ns apart.
  const FileTime second = std::chrono::floor<std::chrono::seconds>(ModificationTime(kData));
  SetModificationTime(kData, second + std::chrono::nanoseconds(100));
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  ChangeKeepingStamp(kData, "Name=Omega\r\n");
  SetModificationTime(kData, second + std::chrono::nanoseconds(200));
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Omega");
}

// Length and modification time both match the cached file after the replacement. The test requires
// the stamp to tell the replaced file apart anyway.
TEST_F(StoreTest, ReplacedFileOfSameLengthAndTimeIsSeen) {
  drive_.Write(kData, "Name=Alpha\r\n");
  const FileTime mtime = ModificationTime(kData);
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Alpha");
  drive_.Write("C:\\Apps\\PM\\Other", "Name=Omega\r\n");
  qel::testing::ReplaceHostFile(drive_.Host("C:\\Apps\\PM\\Other"), drive_.Host(kData));
  SetModificationTime(kData, mtime);
  EXPECT_EQ(DatabankQuery(kData, "Name"), "Omega");
}

// An empty file answers "" without a log line. A missing file and a folder name both log DATABANK
// NOT FOUND!!, and none of the three fills a read cache slot.
TEST_F(StoreTest, EmptyOrMissingFileAnswersEmptyAndCachesNothing) {
  drive_.Write(kData, "");
  store().Start();
  Options().io_logging = true;
  EXPECT_EQ(DatabankQuery(kData, "A"), "");
  EXPECT_EQ(DatabankQuery("C:\\Apps\\PM\\Missing", "A"), "");
  EXPECT_EQ(DatabankQuery("Folder\\", "A"), "");
  for (const CacheSlot& slot : ReadCache().slots) EXPECT_TRUE(slot.path.empty());
  const std::vector<std::string> expected = {
      "Database C:\\Apps\\PM\\Missing serial  Query [A] ==>> DATABANK NOT FOUND!!",
      "Database Folder\\ serial  Query [A] ==>> DATABANK NOT FOUND!!",
  };
  EXPECT_EQ(LogTexts(), expected);
}

// The conditions of a write, decided on the lines as the writer lock finds them: a query's
// removal of an empty value only while the value is still empty; a record only while no
// "file" line ends with the file yet.
TEST(WritePlanTest, ConditionsAreDecidedOnTheLockedLines) {
  // Serial choice used by the record rows below, whose keys begin with "File".
  const SerialChoice file_series{"File", 1};
  const struct {
    const char* name;
    const char* lines;
    const char* key;
    const char* value;
    WriteRequest request;
    WriteMethod method;
    bool held_back;
  } cases[] = {
      {"StillEmpty",
       "A=1\r\nk=\r\n",
       "k",
       "",
       {.only_if_empty = true},
       WriteMethod::kRewrite,
       false},
      {"OnlyBlanks",
       "k=   \r\nA=1\r\n",
       "K",
       "",
       {.only_if_empty = true},
       WriteMethod::kRewrite,
       false},
      {"FirstLineEmpty",
       "k=\r\nk=5\r\n",
       "k",
       "",
       {.only_if_empty = true},
       WriteMethod::kRewrite,
       false},
      {"StoredMeanwhile",
       "A=1\r\nk=5\r\n",
       "k",
       "",
       {.only_if_empty = true},
       WriteMethod::kUnchanged,
       true},
      {"RemovedMeanwhile",
       "A=1\r\n",
       "k",
       "",
       {.only_if_empty = true},
       WriteMethod::kUnchanged,
       true},
      {"PlainRemoval", "A=1\r\nk=5\r\n", "k", "", {}, WriteMethod::kRewrite, false},
      {"NotRecordedYet",
       "File1=qel://7/C:\\A\\c.txt\r\n",
       "File1",
       "qel://7/C:\\A\\b.txt",
       {.serial = &file_series, .unless_recorded = "C:\\A\\b.txt"},
       WriteMethod::kAppend,
       false},
      {"RecordedMeanwhile",
       "File1=qel://7/C:\\A\\b.txt\r\n",
       "File1",
       "qel://7/C:\\A\\b.txt",
       {.serial = &file_series, .unless_recorded = "C:\\A\\b.txt"},
       WriteMethod::kUnchanged,
       true},
      {"RecordedInAnotherCase",
       "file7 = qel://3/c:\\a\\B.TXT\r\n",
       "File1",
       "qel://7/C:\\A\\b.txt",
       {.serial = &file_series, .unless_recorded = "C:\\A\\b.txt"},
       WriteMethod::kUnchanged,
       true},
  };
  // Each row builds a LineIndex straight from its text under an empty FileStamp, so PlanWrite is
  // decided without touching any file. FirstLineEmpty shows that only the first k line decides
  // only_if_empty. RecordedInAnotherCase shows that a matching line under another serial and
  // another letter case also holds the write back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineIndex lines("C:\\Data", platform::FileStamp{}, c.lines);
    const WritePlan plan = PlanWrite(lines, c.key, c.value, c.request);
    EXPECT_EQ(plan.method, c.method);
    EXPECT_EQ(plan.held_back, c.held_back);
  }
}

// Querying a key whose value is empty removes its line first, logged under serial 0, then answers
// "" under serial 1.
TEST_F(StoreTest, EmptyValueLineIsRemovedByTheQuery) {
  drive_.Write(kData, "A=1\r\nx=\r\nB=2\r\n");
  store().Start();
  Options().io_logging = true;
  EXPECT_EQ(DatabankQuery(kData, "x"), "");
  EXPECT_EQ(drive_.Read(kData), "A=1\r\nB=2\r\n");
  const std::vector<std::string> log = LogTexts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Database C:\\Apps\\PM\\Data serial 0 RemoveEntry [x]");
  EXPECT_EQ(log.back(), "Database C:\\Apps\\PM\\Data serial 1 Query [x] ==>> []");
  // The empty answer was cached under the file as the removal left it.
  EXPECT_EQ(ReadCache().slots[1].key, "x");
  // The cached stamp is the file's stamp after the removal, so the next query of x is not sent
  // back to the file by its own change.
  EXPECT_EQ(ReadCache().slots[1].stamp, platform::StampOf(kData));
}

// Lines without '=' (and "=5", which has no key) are never keys. Keys and values are trimmed of
// spaces and keys compared without case. The value runs from the first '=', and the first
// duplicate wins. A tab is not trimmed, so "Tab" misses and "Tab\t" finds x.
TEST_F(StoreTest, QueryReadsLinesAsTheFormatSays) {
  drive_.Write(kData,
               "Title line\r\n=5\r\n  Project running   =   Yes  \r\na = b = c\r\nk=1\r\nk=2\r\n"
               "Tab\t=x\r\n");
  EXPECT_EQ(DatabankQuery(kData, "project RUNNING"), "Yes");
  EXPECT_EQ(DatabankQuery(kData, "a"), "b = c");
  EXPECT_EQ(DatabankQuery(kData, "k"), "1");
  EXPECT_EQ(DatabankQuery(kData, "Title line"), "");
  EXPECT_EQ(DatabankQuery(kData, "Tab"), "");
  EXPECT_EQ(DatabankQuery(kData, "Tab\t"), "x");
}

// Same rotation as the write cache: K0 through K4 fill slots 1, 2, 3, 4 and 0, then K5 overwrites
// K0 in slot 1.
TEST_F(StoreTest, ReadCacheHoldsFiveAnswersInRotation) {
  drive_.Write(kData, "K0=0\r\nK1=1\r\nK2=2\r\nK3=3\r\nK4=4\r\nK5=5\r\n");
  Settle(kData);
  for (int i = 0; i < 6; ++i) DatabankQuery(kData, "K" + std::to_string(i));
  EXPECT_EQ(ReadCache().slots[1].key, "K5");
  EXPECT_EQ(ReadCache().slots[2].key, "K1");
  ChangeKeepingStamp(kData, "K0=9\r\nK1=8\r\nK2=2\r\nK3=3\r\nK4=4\r\nK5=5\r\n");
  // The line index, trusted on the same stamp, would answer every key of the file: without
  // it, a read-cache miss goes to the file.
  state().line_indexes.DropAll();
  // K1 is still cached, so it returns the old value despite the same-stamp change. K0 lost its
  // slot to K5 and is read from the file.
  EXPECT_EQ(DatabankQuery(kData, "K1"), "1");  // cached
  EXPECT_EQ(DatabankQuery(kData, "K0"), "9");  // pushed out by K5
}

// With caching off, each query reads the file, so even a same-stamp change is seen and no read
// cache slot is filled.
TEST_F(StoreTest, CachingDisabledReadsTheFileEveryTime) {
  drive_.Write(kData, "A=1\r\n");
  Options().caching = false;
  EXPECT_EQ(DatabankQuery(kData, "A"), "1");
  ChangeKeepingStamp(kData, "A=2\r\n");
  EXPECT_EQ(DatabankQuery(kData, "A"), "2");
  for (const CacheSlot& slot : ReadCache().slots) EXPECT_TRUE(slot.key.empty());
}

}  // namespace
}  // namespace qel::databank::testing
