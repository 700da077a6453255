// The readers' view of a whole databank, and compaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "databank/databank.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

constexpr const char* kData = "C:\\Apps\\PM\\Data";
// The text holds a title without '=', a padded key and value, blank lines, an empty key, an empty
// value for x, later duplicates in other letter case, a value containing '=', and a last line that
// ends with a lone LF and no line end.
constexpr const char* kMessy =
    "Title line\r\n"
    "  Name =  Alpha  \r\n"
    "\r\n"
    "=5\r\n"
    "x=\r\n"
    "X=later\r\n"
    "NAME=second\r\n"
    "a = b = c\r\n"
    "   \r\n"
    "Last=1\nLone=lf";

std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Entry& e : entries) pairs.emplace_back(e.key, e.value);
  return pairs;
}

// x is absent even though "X=later" follows. The first occurrence of a key, in any letter case,
// decides, and an empty value hides the key. NAME=second is hidden the same way.
TEST_F(StoreTest, EntriesAreWhatReadersSee) {
  drive_.Write(kData, kMessy);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Name", "Alpha"}, {"a", "b = c"}, {"Last", "1"}, {"Lone", "lf"}};
  std::string name = " Data ";
  EXPECT_EQ(Pairs(DatabankEntries(name)), expected);
  EXPECT_EQ(name, "Data");
  for (const auto& [key, value] : expected) EXPECT_EQ(DatabankQuery(kData, key), value);
  EXPECT_EQ(DatabankQuery(kData, "x"), "");  // a reader sees x empty (and removes it)
  EXPECT_TRUE(DatabankEntries("Missing").empty());
  EXPECT_TRUE(DatabankEntries("").empty());
}

// Compaction writes exactly the readers' view, trimmed and CRLF-ended. It leaves no extra files in
// the temporary folder or beside the databank. A second run finds nothing to change.
TEST_F(StoreTest, CompactionKeepsWhatReadersSee) {
  drive_.Write(kData, kMessy);
  EXPECT_EQ(CompactDatabank("Data"), SetOutcome::kRewritten);
  EXPECT_EQ(drive_.Read(kData), "Name=Alpha\r\na=b = c\r\nLast=1\r\nLone=lf\r\n");
  EXPECT_EQ(FolderNames("C:\\TEMP"), std::vector<std::string>{".keep"});
  EXPECT_EQ(FolderNames("C:\\Apps\\PM"), std::vector<std::string>{"Data"});
  EXPECT_EQ(CompactDatabank("Data"), SetOutcome::kUnchanged);
}

// An empty name, or one that ends in a folder separator, is ignored. A missing file is not
// created. A file whose write permission is taken away fails and keeps its bytes.
TEST_F(StoreTest, CompactionOutcomes) {
  EXPECT_EQ(CompactDatabank(""), SetOutcome::kIgnored);
  EXPECT_EQ(CompactDatabank("Folder\\"), SetOutcome::kIgnored);
  EXPECT_EQ(CompactDatabank("Missing"), SetOutcome::kUnchanged);
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Missing"));
  drive_.Write(kData, "A = 1\r\n");
  std::filesystem::permissions(drive_.Host(kData), std::filesystem::perms::owner_read);
  EXPECT_EQ(CompactDatabank("Data"), SetOutcome::kFailed);
  EXPECT_EQ(drive_.Read(kData), "A = 1\r\n");
}

}  // namespace
}  // namespace qel::databank::testing
