// The databank file format: how bytes split into lines, and a line into key and value.
//
// Every line the store writes ends in CR LF. Files written by others are read by this rule,
// which every reader of the program shares (the store's lookups, LineCount, the record check
// of the locator): a line ends at CR LF (counted once), at a lone CR, or at a lone LF; a last
// line without a line end is still a line. (A lone LF ends a line so that a databank edited
// by hand on Linux is read line by line, and no write ever lands in another entry's text.)
//
// A line splits at its first "=": the key is the text before it, the value the text after
// it, each without leading and trailing spaces (only the space counts as a blank). A line
// without "=" has no key and never matches one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qel::databank {

struct LineSpan {
  std::size_t offset = 0;      // byte offset of the line's first character
  std::size_t length = 0;      // characters of the line, line end excluded
  std::size_t end_length = 0;  // 2 for CR LF, 1 for a lone CR or LF, 0 for a last line without
};

// The line that begins at offset `at` of bytes (REQUIRES: at < bytes.size()). The next line
// begins at offset + length + end_length.
LineSpan LineAt(std::string_view bytes, std::size_t at);
// The last line of bytes (REQUIRES: bytes not empty), found from the end.
LineSpan LastLine(std::string_view bytes);

// Calls visit(span) for each line of bytes from the line that begins at `from`, in order.
// Keeps no list: a file of many lines costs no memory for them.
template <typename Visit>
void ForEachLine(std::string_view bytes, Visit&& visit, std::size_t from = 0) {
  while (from < bytes.size()) {
    const LineSpan span = LineAt(bytes, from);
    visit(span);
    from = span.offset + span.length + span.end_length;
  }
}

// The lines of a file's bytes, in order. An empty input has no lines; a final line end is
// not followed by an empty line.
std::vector<LineSpan> SplitLines(std::string_view bytes);

inline std::string_view LineText(std::string_view bytes, const LineSpan& line) {
  return bytes.substr(line.offset, line.length);
}

// A line split at its first "=", as every reader splits it. Views into the line.
struct LineParts {
  bool has_equals = false;  // whether the line holds "=" at all
  std::size_t equals = 0;   // the position of the first "=" (when has_equals)
  std::string_view key;     // the trimmed text before it ("" without "=")
  std::string_view value;   // the trimmed text after it (the whole trimmed line without "=")
};
LineParts SplitLine(std::string_view line);

// The bytes of an entry line as the store writes it: key, "=", value, CR LF.
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace qel::databank
