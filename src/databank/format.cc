#include "databank/format.h"

#include "common/text.h"

namespace qel::databank {

std::vector<LineSpan> SplitLines(std::string_view bytes) {
  std::vector<LineSpan> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      LineSpan line;
      line.offset = start;
      line.length = i - start;
      line.end_length = (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
      i += line.end_length;
      lines.push_back(line);
      start = i;
    } else {
      ++i;
    }
  }
  if (start < bytes.size()) lines.push_back(LineSpan{start, bytes.size() - start, 0});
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
