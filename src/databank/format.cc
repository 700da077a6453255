/*
 * Splits databank bytes into line spans and a line into trimmed key and value; SplitLines walks
 * with LineAt and LastLine uses the same CR/LF test, so every reader agrees on where lines end.
 */
#include "databank/format.h"

#include "common/text.h"

namespace qel::databank {

LineSpan LineAt(std::string_view bytes, std::size_t at) {
  std::size_t i = at;
  while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
  LineSpan line{at, i - at, 0};
  if (i < bytes.size()) {
    // CR LF counts as one line end only when the LF really follows: "a\r\nb" at 0 gives {0, 1, 2},
    // while a final "a\r" gives {0, 1, 1}.
    line.end_length = (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
  }
  return line;
}

LineSpan LastLine(std::string_view bytes) {
  std::size_t end_length = 0;
  if (bytes.back() == '\n') {
    end_length = bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' ? 2 : 1;
  } else if (bytes.back() == '\r') {
    end_length = 1;
  }
  // For "x\r\n\r\n" the end is 3 and the walk back stops at once, giving the empty last line {3,
  // 0, 2}.
  const std::size_t end = bytes.size() - end_length;
  std::size_t start = end;
  while (start > 0 && bytes[start - 1] != '\r' && bytes[start - 1] != '\n') --start;
  return LineSpan{start, end - start, end_length};
}

std::vector<LineSpan> SplitLines(std::string_view bytes) {
  std::vector<LineSpan> lines;
  ForEachLine(bytes, [&lines](const LineSpan& span) { lines.push_back(span); });
  return lines;
}

LineParts SplitLine(std::string_view line) {
  LineParts parts;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    parts.value = TrimView(line);
    return parts;
  }
  parts.has_equals = true;
  parts.equals = eq;
  parts.key = TrimView(line.substr(0, eq));
  parts.value = TrimView(line.substr(eq + 1));
  return parts;
}

}  // namespace qel::databank
