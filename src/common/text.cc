/*
 * Trims spaces and folds ASCII letter case for the shared text helpers, comparing and searching
 * byte strings one byte at a time, so every result keeps the input's byte count and positions.
 */
#include "common/text.h"

#include <cstdio>

namespace qel {
namespace {
// Only 'a' to 'z' and 'A' to 'Z' shift; all other bytes, including those above 127, pass unchanged
// and compare exactly.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// Cutting the tail first means the erase then shifts only the kept bytes: "  ab " becomes "  ab",
// then "ab".
void TrimInPlace(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  text.resize(end);
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  text.erase(0, begin);
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Lengths must match, since folding never changes a byte count.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// An empty needle matches at 0, even in an empty haystack.
std::size_t FindIgnoreCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsIgnoreCase(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// No padding: 7 gives "7" and -5 gives "-5".
std::string Decimal(long long number) { return std::to_string(number); }

}  // namespace qel
