/*
 * Reads databank text for the tests. LinesOf splits bytes at CR LF, a lone CR or a lone LF.
 * EntriesOf turns each line that holds "=" into a key and value trimmed of spaces, and KeysOf,
 * ValueIn and ReaderView are built on it, comparing keys after upper-casing ASCII letters.
 * LogTexts also works from LinesOf. Each call parses the bytes again from the start, with nothing
 * cached between calls.
 */
#include "support/databank_file.h"

#include <fstream>
#include <iterator>

namespace qel::testing {
namespace {

std::string WithoutSpaces(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // Only byte 32 is trimmed; tabs and other blanks stay part of the text.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string ReadFileBytes(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    if (end == bytes.size()) break;
    // CR followed by LF counts as one line end, any other end byte as one: "a\n\rb" gives "a", "",
    // "b". A line end as the last byte leaves start at the size, so "a\r\n" gives only "a".
    start = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

std::vector<DatabankEntry> EntriesOf(const std::string& bytes) {
  std::vector<DatabankEntry> entries;
  for (const std::string& line : LinesOf(bytes)) {
    const std::size_t eq = line.find('=');
    // Lines without "=" are skipped; only the first "=" splits, so "k=a = b = c" has the value "a
    // = b = c".
    if (eq == std::string::npos) continue;
    entries.push_back({WithoutSpaces(line.substr(0, eq)), WithoutSpaces(line.substr(eq + 1))});
  }
  return entries;
}

std::vector<std::string> KeysOf(const std::string& bytes) {
  std::vector<std::string> keys;
  for (const DatabankEntry& entry : EntriesOf(bytes)) keys.push_back(entry.key);
  return keys;
}

std::optional<std::string> ValueIn(const std::string& bytes, const std::string& key) {
  const std::string wanted = Upper(WithoutSpaces(key));
  for (const DatabankEntry& entry : EntriesOf(bytes)) {
    if (Upper(entry.key) == wanted) return entry.value;
  }
  return std::nullopt;
}

std::map<std::string, std::string> ReaderView(const std::string& bytes) {
  std::map<std::string, std::string> view;
  std::map<std::string, bool> seen;
  for (const DatabankEntry& entry : EntriesOf(bytes)) {
    const std::string key = Upper(entry.key);
    // The key is marked seen before its value is checked, so "empty=" hides a later "EMPTY=later"
    // and the key is left out entirely.
    if (key.empty() || !seen.emplace(key, true).second) continue;
    if (!entry.value.empty()) view[key] = entry.value;
  }
  return view;
}

std::vector<std::string> LogTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  for (const std::string& line : LinesOf(bytes)) {
    const std::size_t bar = line.find("| ");
    // Only the first "| " splits: "1 | a | b" gives "a | b".
    texts.push_back(bar == std::string::npos ? line : line.substr(bar + 2));
  }
  return texts;
}

}  // namespace qel::testing
