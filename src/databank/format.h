// The databank file format: how bytes split into lines.
//
// Every line the store writes ends in CR LF. Files written by others are read by this rule,
// which every reader of the program shares (the store's scans, LineCount, the record check
// of the locator): a line ends at CR LF (counted once), at a lone CR, or at a lone LF; a last
// line without a line end is still a line. (A lone LF ends a line so that a databank edited
// by hand on Linux is read line by line, and no write ever lands in another entry's text.)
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

// The lines of a file's bytes, in order. An empty input has no lines; a final line end is
// not followed by an empty line.
std::vector<LineSpan> SplitLines(std::string_view bytes);

inline std::string_view LineText(std::string_view bytes, const LineSpan& line) {
  return bytes.substr(line.offset, line.length);
}

}  // namespace qel::databank
