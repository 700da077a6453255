// The forms in which the tool prints texts: JSON strings that keep every byte, terminal text
// without control bytes, and the pure decisions of edit.
#include "tools/text_forms.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/edit.h"

namespace qel::tool {
namespace {

using namespace std::string_literals;

TEST(TextFormsTest, JsonTextKeepsUtf8AndMapsOtherBytesToTheirCharacters) {
  const struct {
    std::string bytes;
    std::string json;  // the string's characters, UTF-8 encoded
  } cases[] = {
      {"", ""},
      {"plain ASCII \"quoted\" \\ back", "plain ASCII \"quoted\" \\ back"},
      {"ctl \x01\x1b\t\x7f\0"s, "ctl \x01\x1b\t\x7f\0"s},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xe9t\xe9", "\xee\xbf\xa9t\xee\xbf\xa9"},                // Latin-1: U+EFE9
      {"\x80", "\xee\xbe\x80"},                                  // U+EF80
      {"\xff", "\xee\xbf\xbf"},                                  // U+EFFF
      {"\xc3", "\xee\xbf\x83"},                                  // a cut-off sequence
      {"\xc0\xaf", "\xee\xbf\x80\xee\xbe\xaf"},                  // an overlong "/"
      {"\xed\xa0\x80", "\xee\xbf\xad\xee\xbe\xa0\xee\xbe\x80"},  // a surrogate
      {"\xf4\x90\x80\x80", "\xee\xbf\xb4\xee\xbe\x90\xee\xbe\x80\xee\xbe\x80"},  // > U+10FFFF
      // UTF-8 for U+EF80 itself goes byte by byte, so that it cannot be taken for 0x80.
      {"\xee\xbe\x80", "\xee\xbf\xae\xee\xbe\xbe\xee\xbe\x80"},
      {"\xee\xbd\xbf", "\xee\xbd\xbf"},  // U+EF7F, just below: itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(JsonTextOf(c.bytes), c.json);
    EXPECT_EQ(BytesOfJsonText(c.json), c.bytes);
  }
  // Every byte, and every pair of bytes, comes back.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(BytesOfJsonText(JsonTextOf(all)), all);
  for (int a = 0x80; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string pair{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(BytesOfJsonText(JsonTextOf(pair)), pair) << a << " " << b;
    }
  }
}

TEST(TextFormsTest, TerminalTextSpellsOutControlBytes) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"C:\\Apps\\My App", "C:\\Apps\\My App"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J\r\n\t", "\\x1b[2J\\r\\n\\t"},
      {"nul\0del\x7f"s, "nul\\x00del\\x7f"},
      {"c1 \x9b\x31m", "c1 \\x9b1m"},                                              // a lone C1 byte
      {"c1 \xc2\x9b\x31m", "c1 \\xc2\\x9b1m"},                                     // C1 in UTF-8
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9c", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x9c"},  // text stays
      {"\xe9t\xe9", "\xe9t\xe9"},  // Latin-1 letters stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalText(c.bytes), c.shown) << ::testing::PrintToString(c.bytes);
  }
}

TEST(EditTextTest, WrittenBackWithFamilyLineEnds) {
  const struct {
    std::string edited;
    std::string written;
  } cases[] = {
      {"", ""},
      {"a=1", "a=1\r\n"},
      {"a=1\nb=2\n", "a=1\r\nb=2\r\n"},
      {"a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n"},
      {"a=1\rb=2", "a=1\r\nb=2\r\n"},
      {"Title\n\n  x = y  \n=z\n", "Title\r\n\r\n  x = y  \r\n=z\r\n"},
      {"\xff\xfe=\xe9\n", "\xff\xfe=\xe9\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithFamilyLineEnds(c.edited), c.written) << ::testing::PrintToString(c.edited);
  }
  EXPECT_EQ(LineWithNul("a\r\nb\r\n"), 0u);
  EXPECT_EQ(LineWithNul("a\r\nb\0\r\n"s), 2u);
  EXPECT_EQ(LineWithNul("\0"s), 1u);
}

TEST(EditTextTest, LineDifferenceShowsTheLinesThatDiffer) {
  EXPECT_EQ(LineDifference("a\r\nb\r\n", "a\nb", 10), "");
  EXPECT_EQ(LineDifference("a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", 10),
            "@@ line 2 @@\n-b\n+B\n@@ line 4 @@\n+d\n");
  EXPECT_EQ(LineDifference("x=\x1b[31m\r\n", "", 10), "@@ line 1 @@\n-x=\\x1b[31m\n");
  std::string many;
  for (int i = 0; i < 50; ++i) many += "k" + std::to_string(i) + "=v\r\n";
  EXPECT_EQ(LineDifference("", many, 3), "@@ line 1 @@\n+k0=v\n+k1=v\n... and 48 more lines\n");
}

}  // namespace
}  // namespace qel::tool
