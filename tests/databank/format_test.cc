// How bytes split into lines, and lines into key and value.
#include "databank/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databank/databank.h"

namespace qel::databank {
namespace {

// Each case gives the bytes, the line texts expected and, for each line, the length of its line
// end: 2 for CR LF, 1 for a lone CR or LF, 0 for a last line without one.
struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
  std::vector<std::size_t> end_lengths;
};

// LF followed by CR counts as two line ends, so "a\n\rb" holds an empty line between "a" and "b".
// An end at the very end makes no empty line after it, so "a\r" is just "a".
const SplitCase kSplitCases[] = {
    {"Empty", "", {}, {}},
    {"CrLf", "a=1\r\nb=2\r\n", {"a=1", "b=2"}, {2, 2}},
    {"LastLineWithoutEnd", "a=1\r\nb=2", {"a=1", "b=2"}, {2, 0}},
    {"LoneCr", "a=1\rb=2\r", {"a=1", "b=2"}, {1, 1}},
    {"LoneLf", "a=1\nb=2\n", {"a=1", "b=2"}, {1, 1}},
    {"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}, {1, 1, 0}},
    {"Mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, {2, 1, 1, 0}},
    {"EmptyLines", "\r\n\r\nx\r\n\r\n", {"", "", "x", ""}, {2, 2, 2, 2}},
    {"OnlyALineEnd", "\r\n", {""}, {2}},
    {"CrAtTheVeryEnd", "a\r", {"a"}, {1}},
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, SplitsAtEveryKindOfLineEnd) {
  const SplitCase& c = GetParam();
  const std::vector<LineSpan> spans = SplitLines(c.bytes);
  std::vector<std::string> lines;
  std::vector<std::size_t> ends;
  std::size_t next_offset = 0;
  for (const LineSpan& span : spans) {
    lines.emplace_back(LineText(c.bytes, span));
    ends.push_back(span.end_length);
    // Spans must follow each other with no gap: in "a\r\nb" the second starts at 1 + 2 = 3.
    EXPECT_EQ(span.offset, next_offset);  // real byte offsets, whatever the line ends
    next_offset = span.offset + span.length + span.end_length;
  }
  // The last span's end must reach the last byte, so no bytes are dropped.
  EXPECT_EQ(next_offset, c.bytes.size());
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(ends, c.end_lengths);
}

// Each case's name becomes its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, SplitLinesTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return info.param.name; });

struct LineCase {
  const char* line;
  const char* key;
  const char* value;
};

// The key is what comes before the first '=', and only spaces are trimmed, so the tabs in
// "Tab\t=\tx" stay. A line with no '=' has an empty key, and its trimmed text is the value.
TEST(KeyAndValueOfLine, SplitAtTheFirstEqualsAndTrimSpacesOnly) {
  const LineCase cases[] = {
      {"Project running=Yes", "Project running", "Yes"},
      {"  Project running   =   Yes  ", "Project running", "Yes"},
      {"a = b = c", "a", "b = c"},
      {"x=", "x", ""},
      {"=5", "", "5"},
      {"INTERNAL FLAG", "", "INTERNAL FLAG"},
      {"  Title line  ", "", "Title line"},
      {"Tab\t=\tx", "Tab\t", "\tx"},
      {"", "", ""},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(KeyOfLine(c.line), c.key) << c.line;
    EXPECT_EQ(ValueOfLine(c.line), c.value) << c.line;
  }
}

}  // namespace
}  // namespace qel::databank
