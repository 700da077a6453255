// The tests' plain databank reader: the reference the other suites check the store against.
#include "support/databank_file.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace qel::testing {
namespace {

using Lines = std::vector<std::string>;

// "a\r\r\n" shows a lone CR and a CR LF back to back: the CR ends "a", the CR LF ends an empty
// line, and nothing follows.
TEST(DatabankFileTest, LinesEndAtCrLfLoneCrAndLoneLf) {
  const struct {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\n", {"a", ""}},
      {"x=1\r\n\r\n=\r\n", {"x=1", "", "="}},
      {std::string("n\0l\r\n", 5), {std::string("n\0l", 3)}},
  };
  for (const auto& c : cases) {
    // PrintToString makes CR, LF and NUL visible in the trace of a failing case.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(LinesOf(c.bytes), c.lines);
  }
}

TEST(DatabankFileTest, EntriesKeysAndTheValuesReadersSee) {
  // One buffer mixes every line end: LF after the "k" line, a lone CR after "empty=", and none
  // after the last line.
  const std::string bytes =
      "Title line\r\n"
      "  Name  =  Alpha beta  \r\n"
      "name=second\r\n"
      "k=a = b = c\n"
      "empty=\r"
      "EMPTY=later\r\n"
      "=orphan\r\n"
      "\ttab\t=\tx\t\r\n"
      "Caf\xe9=latin\r\n"
      "last=no line end";
  // "Title line" holds no "=" and gives no entry; "=orphan" gives an entry with an empty key; tabs
  // around the key and value are kept.
  EXPECT_EQ(EntriesOf(bytes), (std::vector<DatabankEntry>{{"Name", "Alpha beta"},
                                                          {"name", "second"},
                                                          {"k", "a = b = c"},
                                                          {"empty", ""},
                                                          {"EMPTY", "later"},
                                                          {"", "orphan"},
                                                          {"\ttab\t", "\tx\t"},
                                                          {"Caf\xe9", "latin"},
                                                          {"last", "no line end"}}));
  // Keys keep their own letter case and repeats, so "Name", "name", "empty" and "EMPTY" all
  // appear.
  EXPECT_EQ(KeysOf(bytes),
            (Lines{"Name", "name", "k", "empty", "EMPTY", "", "\ttab\t", "Caf\xe9", "last"}));

  const struct {
    std::string key;
    std::optional<std::string> value;
  } lookups[] = {
      {"name", "Alpha beta"},  // the first line of the key, in any letter case
      {"  NAME ", "Alpha beta"},
      {"K", "a = b = c"},
      {"empty", ""},          // found, with an empty value
      {"tab", std::nullopt},  // tabs are part of the key
      {"\ttab\t", "\tx\t"},
      {"CAF\xe9", "latin"},
      {"caf\xc9", std::nullopt},  // only ASCII letters fold
      {"Title line", std::nullopt},
      {"missing", std::nullopt},
      {"last", "no line end"},
  };
  // Each lookup trims and upper-cases the key asked for, then compares it with each entry's
  // upper-cased key in file order.
  for (const auto& c : lookups) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ValueIn(bytes, c.key), c.value);
  }

  // "Name" wins over "name"; the empty first value of "empty" hides "EMPTY=later"; the empty key
  // of "=orphan" is dropped; byte 0xE9 stays as it is while the ASCII letters of its key are
  // upper-cased.
  EXPECT_EQ(ReaderView(bytes), (std::map<std::string, std::string>{{"NAME", "Alpha beta"},
                                                                   {"K", "a = b = c"},
                                                                   {"\tTAB\t", "\tx\t"},
                                                                   {"CAF\xe9", "latin"},
                                                                   {"LAST", "no line end"}}));
}

TEST(DatabankFileTest, LogTextsAndFileBytes) {
  // The timestamp before "| " is dropped, the empty line stays as "", and the final CR LF adds no
  // further line.
  EXPECT_EQ(LogTexts("12:00:00 | Set [a]\r\n\r\nno bar\r\n1 | a | b\r\n"),
            (Lines{"Set [a]", "", "no bar", "a | b"}));

  const ScratchDrive drive;
  // The length 6 is given explicitly because the literal holds a NUL, which also checks that
  // reading is binary.
  const std::string bytes = std::string("a\0b\r\n\xff", 6);
  drive.Write("C:\\Bank", bytes);
  EXPECT_EQ(ReadFileBytes(drive.Host("C:\\Bank")), bytes);
  // A file that cannot be opened reads as "", not as an error.
  EXPECT_EQ(ReadFileBytes(drive.Host("C:\\Missing")), "");
}

}  // namespace
}  // namespace qel::testing
