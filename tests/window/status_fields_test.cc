// The field reader of the scan.
#include "window/status_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::window {
namespace {

// Calls Next until AtEnd, so each case sees every field in order; an empty string gives no fields,
// while blanks after the last line end still give one empty field.
std::vector<std::string> Fields(const std::string& bytes) {
  FieldReader reader(bytes);
  std::vector<std::string> fields;
  while (!reader.AtEnd()) fields.push_back(reader.Next());
  return fields;
}

// Per the table, a comma, CR, LF or CRLF each end a field, and a blank line is an empty field:
// "a,,b\r\n\r\n" gives a, "", b, "". A quote opens a quoted field only at a field's start, and
// text after its closing quote is dropped up to the next separator.
TEST(FieldReaderTest, SplitsAtCommasAndLineEnds) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    V fields;
  } const cases[] = {
      {"empty file", "", V{}},
      {"one line", "Project running=Yes\r\n", V{"Project running=Yes"}},
      {"last line without line end", "a=1\r\nb=2", V{"a=1", "b=2"}},
      {"lone LF and lone CR end lines", "a=1\nb=2\rc=3\r\n", V{"a=1", "b=2", "c=3"}},
      {"comma in a key", "Old,Redodo running=No\r\n", V{"Old", "Redodo running=No"}},
      {"comma in a value", "X path=C:\\a,b\\X.EXE\r\n", V{"X path=C:\\a", "b\\X.EXE"}},
      {"leading blanks skipped", "   a=1,   b=2\r\n", V{"a=1", "b=2"}},
      {"trailing blanks kept", "a=1  \r\n", V{"a=1  "}},
      {"empty fields", "a,,b\r\n\r\n", V{"a", "", "b", ""}},
      {"comma before line end", "a,\r\nb\r\n", V{"a", "", "b"}},
      {"quoted field keeps commas", "\"x, y\",z\r\n", V{"x, y", "z"}},
      {"quoted field spans lines", "\"two\r\nlines\"\r\nnext\r\n", V{"two\r\nlines", "next"}},
      {"rest after closing quote passed over", "\"Key running\"=Yes,b\r\nc\r\n",
       V{"Key running", "b", "c"}},
      {"unterminated quote runs to the end", "a\r\n\"open, field\r\nmore",
       V{"a", "open, field\r\nmore"}},
      {"quote inside a field is text", "say \"hi\"=1\r\n", V{"say \"hi\"=1"}},
      {"blanks only at the end", "a\r\n   ", V{"a", ""}},
  };
  for (const Case& c : cases) {
    // The case name is streamed so a failure shows which row broke.
    EXPECT_EQ(Fields(c.bytes), c.fields) << c.name;
  }
}

}  // namespace
}  // namespace qel::window
