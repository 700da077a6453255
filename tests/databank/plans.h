// What the helper processes of the multi-process tests write, shared by the helper and the
// tests that check the outcome.
#pragma once

#include <string>

namespace qel::databank::plans {

// ---- Many writers, many keys: writer w sets its keys "W<w>K<i>". By i % 5 a key is only
// appended (0), then widened through a rewrite (1), removed and written again (2), narrowed
// in place (3), or written and removed for good (4).
inline std::string WriterKey(int writer, int i) {
  return "W" + std::to_string(writer) + "K" + std::to_string(i);
}
inline std::string WriterFirstValue(int writer, int i) {
  return "v" + std::to_string(writer) + "." + std::to_string(i);
}
inline std::string WriterWideValue(int writer, int i) {
  return "wide " + std::to_string(writer) + "." + std::to_string(i) + " " + std::string(24, 'w');
}
// The value every reader must find at the end ("" for a key removed for good).
inline std::string WriterFinalValue(int writer, int i) {
  switch (i % 5) {
    case 1:
      return WriterWideValue(writer, i);
    case 2:
      return "again " + std::to_string(writer) + "." + std::to_string(i);
    case 3:
      return "n" + std::to_string(i);
    case 4:
      return "";
    default:
      return WriterFirstValue(writer, i);
  }
}

// ---- One key, many writers: value j of writer w, of varying width, self-checking: the
// same tag at both ends with filling between ("<w:j>---<w:j>").
inline std::string SameKeyValue(int writer, int j) {
  const std::string tag = "<" + std::to_string(writer) + ":" + std::to_string(j) + ">";
  return tag + std::string(static_cast<std::size_t>((j * 7 + writer) % 23), '-') + tag;
}
// Whether a value read is one that some writer wrote whole.
inline bool IsWholeSameKeyValue(const std::string& value) {
  if (value.size() < 2 || value.front() != '<') return false;
  const std::size_t close = value.find('>');
  if (close == std::string::npos) return false;
  const std::string tag = value.substr(0, close + 1);
  const std::size_t colon = tag.find(':');
  if (colon == std::string::npos) return false;
  int writer = 0;
  int j = 0;
  try {
    writer = std::stoi(tag.substr(1, colon - 1));
    j = std::stoi(tag.substr(colon + 1));
  } catch (...) {
    return false;
  }
  return value == SameKeyValue(writer, j);
}

// ---- Values overwritten in place, of one width: all "A" or all "B". A value read must be
// one of the two whole, never a mixture.
inline std::string InPlaceValue(int j, std::size_t width) {
  return std::string(width, j % 2 == 0 ? 'A' : 'B');
}
inline bool IsWholeInPlaceValue(const std::string& value, std::size_t width) {
  return value == InPlaceValue(0, width) || value == InPlaceValue(1, width);
}

// ---- Rewrites killed at random: rewrite i sets "K" to a value wider than rewrite i - 1's.
inline std::string RewriteValue(int i) { return std::to_string(i) + ":" + std::string(i, 'x'); }
inline std::string RewriteFixedLines() {
  std::string lines;
  for (int j = 0; j < 20; ++j) {
    lines += "Fixed" + std::to_string(j) + "=value " + std::to_string(j) + "\r\n";
  }
  return lines;
}
inline std::string RewriteContent(int i) {
  return RewriteFixedLines() + "K=" + RewriteValue(i) + "\r\n";
}

}  // namespace qel::databank::plans
