// The tests' own reading of databank files: plain, and independent of the store on purpose,
// so that what the store and the programs write is checked against a second reading.
//
// A databank is text of lines; CR LF, a lone CR and a lone LF each end a line. An entry is a
// line holding "=": its key is what stands before the first "=", its value what follows it,
// both without the spaces around them (byte 32 only; a tab is text). Keys match without
// regard to the case of ASCII letters. Readers see the first line of each key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

// The bytes of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::string& host_path);

// The lines of the bytes, without their line ends (a last line without one counts).
std::vector<std::string> LinesOf(const std::string& bytes);

struct DatabankEntry {
  std::string key;
  std::string value;
  bool operator==(const DatabankEntry&) const = default;
};

// Every entry line, in file order (repeated keys and empty values included).
std::vector<DatabankEntry> EntriesOf(const std::string& bytes);

// The keys of the entry lines, in file order.
std::vector<std::string> KeysOf(const std::string& bytes);

// The value of the first line of key (possibly ""); nullopt when no line has it.
std::optional<std::string> ValueIn(const std::string& bytes, const std::string& key);

// What readers see: the upper-cased key of each entry with the value of its first line;
// entries whose key or first value is empty left out.
std::map<std::string, std::string> ReaderView(const std::string& bytes);

// The texts of a log's lines: what follows the first "| " (the whole line where there is none).
std::vector<std::string> LogTexts(const std::string& bytes);

}  // namespace qel::testing
