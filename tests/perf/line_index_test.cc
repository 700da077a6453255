// The line index answers what the line-by-line scans of the same bytes answer, also after
// the updates the store makes to it after its own writes.
#include "databank/line_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/store_state.h"

namespace qel::databank {
namespace {

// ---- The scans the index stands in for, written out plainly.

std::optional<KeyLine> ScanKey(std::string_view bytes, std::string_view key) {
  // Each call splits the bytes afresh. The first line whose trimmed text before its first '='
  // equals key, ignoring case, wins. So in "  file1  = ...\r\nFile1=second" the second File1 is
  // never found.
  const std::vector<LineSpan> lines = SplitLines(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = LineText(bytes, lines[i]);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (EqualsIgnoreCase(Trim(line.substr(0, eq)), key)) return KeyLine{lines[i], eq, i};
  }
  return std::nullopt;
}

std::optional<std::string> ScanValue(std::string_view bytes, std::string_view key) {
  const std::optional<KeyLine> line = ScanKey(bytes, key);
  if (!line) return std::nullopt;
  // The value is everything after the first '=', trimmed. For "File1=a=b=c" it is "a=b=c", and for
  // "x=" it is empty rather than absent.
  return Trim(LineText(bytes, line->span).substr(line->eq + 1));
}

std::int32_t ScanLineCount(std::string_view bytes) {
  const std::vector<LineSpan> lines = SplitLines(bytes);
  std::size_t n = lines.size();
  // A last span with no text is left out of the count, though ExpectSameAnswers still compares
  // every span the split returns, that one included.
  if (n > 0 && lines.back().length == 0) --n;
  return static_cast<std::int32_t>(n);
}

// The record check as the locator makes it: the first max_lines lines, KeyOfLine and
// ValueOfLine, the first four letters of the key, the end of the value.
bool ScanFileValueEndsWith(std::string_view bytes, std::string_view suffix,
                           std::int64_t max_lines) {
  const std::vector<LineSpan> lines = SplitLines(bytes);
  const std::string wanted = ToLower(suffix);
  // A negative max_lines never enters the loop and gives false. A max_lines past the last line
  // stops at lines.size().
  for (std::int64_t i = 0; i < max_lines && i < static_cast<std::int64_t>(lines.size()); ++i) {
    const std::string_view line = LineText(bytes, lines[static_cast<std::size_t>(i)]);
    const std::string key = KeyOfLine(line);
    // substr(0, 4) of a shorter key is the whole key, so "Fil" and "" never pass, while "Files"
    // and "Filed under" do.
    if (ToLower(std::string_view(key).substr(0, 4)) != "file") continue;
    const std::string value = ValueOfLine(line);
    // An empty suffix matches any "file" line, even one with an empty value such as "file=".
    if (value.size() >= wanted.size() &&
        ToLower(std::string_view(value).substr(value.size() - wanted.size())) == wanted) {
      return true;
    }
  }
  return false;
}

// Keys differ in case, blanks, a tab or length, and include "=" and the empty key, so the index
// must agree with the scan on near misses as well as on hits.
const std::vector<std::string> kKeys = {"File1", "file1", "FILE2", "File3", "File10", "Files",
                                        "Fil",   "Name",  "name ", " Name", "x",      "a",
                                        "Key\t", "=",     "",      "F",     "file",   "Title line"};
const std::vector<std::string> kSuffixes = {"",
                                            "t",
                                            "B.TXT",
                                            "\\b.txt",
                                            "c:\\a\\b.txt",
                                            "x\\b.txt",
                                            "/C:\\A\\b.txt",
                                            "7/c:\\a\\b.txt",
                                            "qel://7/C:\\A\\b.txt",
                                            "xqel://7/C:\\A\\b.txt",
                                            "=x",
                                            " ",
                                            "name",
                                            "\\",
                                            "a\\",
                                            "d:\\x\\B.txt"};

// Every answer of index, checked against the scans of its bytes.
void ExpectSameAnswers(LineIndex& index) {
  // The scans run over the index's own bytes, so any disagreement lies in what the index derived
  // from them.
  const std::string_view bytes = index.bytes();
  SCOPED_TRACE(::testing::Message() << "bytes [" << std::string(bytes) << "]");
  const std::vector<LineSpan> lines = SplitLines(bytes);
  // ASSERT rather than EXPECT, so the loop below never indexes past the index's lines.
  ASSERT_EQ(index.lines().size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(index.lines()[i].offset, lines[i].offset);
    EXPECT_EQ(index.lines()[i].length, lines[i].length);
    EXPECT_EQ(index.lines()[i].end_length, lines[i].end_length);
  }
  EXPECT_EQ(index.LineCount(), ScanLineCount(bytes));
  for (const std::string& key : kKeys) {
    SCOPED_TRACE("key [" + key + "]");
    EXPECT_EQ(index.FindValue(key), ScanValue(bytes, key));
    const std::optional<KeyLine> want = ScanKey(bytes, key);
    const std::optional<KeyLine> got = index.FindKey(key);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      // Span length and line end are already compared above. Here only the line number, the '='
      // offset within the line and the span's start must match.
      EXPECT_EQ(got->line, want->line);
      EXPECT_EQ(got->eq, want->eq);
      EXPECT_EQ(got->span.offset, want->span.offset);
    }
  }
  const std::int64_t total = static_cast<std::int64_t>(lines.size());
  for (const std::string& suffix : kSuffixes) {
    // For a file of 4 lines the limits are 0, 1, 2, 3, 4, 5 and -1. For an empty file total/2 and
    // total-1 fall to 0 and -1.
    for (const std::int64_t max : {std::int64_t{0}, std::int64_t{1}, total / 2, total - 1, total,
                                   total + 1, std::int64_t{-1}}) {
      SCOPED_TRACE("suffix [" + suffix + "] max " + std::to_string(max));
      EXPECT_EQ(index.FileValueEndsWith(suffix, max), ScanFileValueEndsWith(bytes, suffix, max));
    }
  }
}

// The stamp's modification time is 1 and its size is the byte count. The update test later passes
// times from 2 upward.
LineIndex Indexed(const std::string& bytes) {
  return LineIndex("C:\\Data", platform::FileStamp{1, static_cast<std::int64_t>(bytes.size())},
                   bytes);
}

TEST(LineIndexTest, AnswersAsTheScansOnHandWrittenFiles) {
  // The hand-written files cover an empty file, files of line ends only, lone CR and lone LF ends,
  // a missing last end, "\r\r\n", duplicate and padded keys, and values holding '='.
  const std::vector<std::string> files = {
      "",
      "\r\n",
      "\r\n\r\n",
      "File1=qel://7/C:\\A\\b.txt\r\n",
      "File1=qel://7/C:\\A\\b.txt",
      "  file1  =  qel://7/C:\\A\\B.TXT  \r\nFile1=second\r\n",
      "Title line\r\nName = Alpha\r\n=5\r\nx=\r\n",
      "a\rb\rc\r",
      "File1=x\nFile2=y\n\nFILE2=z",
      "Files=c:\\a\\b.txt\r\nFil=c:\\a\\b.txt\r\nfile=\r\n",
      "Key\t=tab\r\nKey=plain\r\n",
      "File1=a=b=c\r\nFile3 = 7/c:\\a\\b.txt=x\r\n",
      "\r\n\r\n\r\n",
      "File10=  \r\nFile1=v\r\r\n",
  };
  for (const std::string& bytes : files) {
    LineIndex index = Indexed(bytes);
    ExpectSameAnswers(index);
  }
}

// Random files from pieces that make every kind of line: keys in all cases, blanks around
// them, lines without "=" or without a key, empty values, "file" values of every ending,
// and every kind of line end (a lone CR, a lone LF, CR LF, none at the end).
class RandomLines {
 public:
  // A fixed seed makes every run build the same files.
  explicit RandomLines(unsigned seed) : random_(seed) {}

  std::string Line() {
    static const std::vector<std::string> keys = {"File1", "file1", "FILE2", " File3 ", "File10",
                                                  "Files", "Fil",   "Name",  "x",       "",
                                                  "Key\t", "  ",    "file"};
    static const std::vector<std::string> values = {"qel://7/C:\\A\\b.txt",
                                                    "qel://3/c:\\a\\B.TXT",
                                                    "C:\\A\\b.txt  ",
                                                    "",
                                                    "   ",
                                                    "=x",
                                                    "b.txt",
                                                    "Alpha",
                                                    "7/c:\\a\\b.txt",
                                                    "qel://7/D:\\X\\b.txt",
                                                    "C:\\A\\",
                                                    "\\"};
    static const std::vector<std::string> joins = {"=", " = ", "==", ""};
    // The empty join leaves a line without '=' unless the value brings one, as "=x" does. "=="
    // leaves an '=' at the start of the value.
    return Pick(keys) + Pick(joins) + Pick(values);
  }
  std::string End() {
    // CR LF is listed three times, so three ends in five are CR LF.
    static const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\r", "\n"};
    return Pick(ends);
  }
  std::string File(int lines) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) bytes += Line() + End();
    // One file in three ends with a line that has no line end.
    if (Below(3) == 0) bytes += Line();  // a last line without its line end
    return bytes;
  }
  std::size_t Below(std::size_t n) {
    // The draw is uniform over 0 to n-1 inclusive.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

 private:
  // The reference points into the static vectors of Line and End, so it stays valid after the call
  // returns.
  const std::string& Pick(const std::vector<std::string>& from) { return from[Below(from.size())]; }
  std::mt19937 random_;
};

TEST(LineIndexTest, AnswersAsTheScansOnRandomFiles) {
  RandomLines random(20261207);
  for (int round = 0; round < 200; ++round) {
    // Each file has 0 to 11 ended lines, plus at times one unended line.
    const std::string bytes = random.File(static_cast<int>(random.Below(12)));
    LineIndex index = Indexed(bytes);
    ExpectSameAnswers(index);
    // The test stops at the first failing file, so the output shows one case.
    if (::testing::Test::HasFailure()) return;
  }
}

// After appends (whatever bytes they begin with) and in-place overwrites, the index holds
// what an index made afresh from the same bytes holds.
TEST(LineIndexTest, UpdatesMatchAnIndexMadeAfresh) {
  RandomLines random(7);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = random.File(static_cast<int>(random.Below(6)));
    LineIndex index = Indexed(bytes);
    for (int step = 0; step < 25; ++step) {
      // The modification time rises past the 1 given by Indexed. The size is taken before this
      // step's change.
      const platform::FileStamp stamp{step + 2, static_cast<std::int64_t>(bytes.size())};
      // An overwrite needs a line to pick, so an index with no lines always gets an append.
      if (random.Below(2) == 0 || index.lines().empty()) {
        // An append: usually a whole line; sometimes bytes that end or join the last line.
        static const std::vector<std::string> starts = {"", "", "\r\n", "\n", "\r", "tail"};
        std::string addition = starts[random.Below(starts.size())];
        // One append in four adds only the start, which may be empty.
        if (random.Below(4) != 0) addition += random.Line() + random.End();
        bytes += addition;
        index.Appended(addition, stamp);
      } else {
        // An overwrite of a value region in place: a line with "=", bytes after it.
        const std::size_t line = random.Below(index.lines().size());
        const LineSpan span = index.lines()[line];
        const std::string_view text = LineText(bytes, span);
        const std::size_t eq = text.find('=');
        // A line with no '=' or nothing after it has no room to overwrite. Such a step is skipped
        // but still counted.
        if (eq == std::string_view::npos || eq + 1 >= text.size()) continue;
        const std::size_t room = text.size() - eq - 1;
        static const std::vector<std::string> fills = {"qel://9/C:\\A\\b.txt", "B.TXT", " ", "x="};
        std::string region = fills[random.Below(fills.size())];
        // The fill is padded with blanks or cut to room, so no offset moves. With room 3, "B.TXT"
        // becomes "B.T".
        region.resize(room, ' ');
        const std::size_t offset = span.offset + eq + 1;
        bytes.replace(offset, room, region);
        index.Inscribed(line, offset, region, stamp);
      }
      ASSERT_EQ(std::string(index.bytes()), bytes);
      // The index must take the stamp given with each update.
      EXPECT_EQ(index.stamp().mtime_ns, step + 2);
      ExpectSameAnswers(index);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace qel::databank
