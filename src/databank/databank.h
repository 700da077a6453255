// The databank store: the family's key=value text files.
//
// A databank is a plain text file of "key=value" lines ending in CR LF, shared with every
// other program of the family, each of which reads and writes it at any time. This header
// holds the operations the other modules call; they act on the process's store (store.h),
// which the program's main makes, starts and installs.
//
// Conventions:
//   * Texts are bytes. Keys match without regard to letter case after trimming (spaces only).
//   * Text arguments are in/out (TextRef): each operation trims them in place.
//   * No operation raises an error to its caller; a step that fails is skipped and the
//     operation goes on. Writes return what they did (WriteResult), failure included.
//   * A databank name with ":" is a full drive path; any other name is relative to the
//     program's folder (ResolveDatabankPath).
//
// Caches: five slots each of read, write, serial-number and line-count answers, and a line
// index per databank, trusted only while the databank file's stamp (modification time in ns,
// size, identity) is unchanged.
//
// Writers of one databank exclude each other across processes with the writers' lock
// (platform/locked_file.h); a whole-file rewrite also claims the family's swap file
// "DSP.<folder>.<file>.TMP" in the temporary folder, and replaces the file atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "databank/store.h"

namespace qel::databank {

// The family's root databank, which names the shared folders and each program's locator.
inline constexpr const char* kRootDatabank = "C:\\FileLoc";
// Its key naming the family's temporary folder.
inline constexpr const char* kTemporaryPathKey = "Temporary path";
// The databank I/O log, in the program's folder.
inline constexpr const char* kIoLogName = "Database_IO.log";

// ---- Names

// The file path of a databank name, or "" when the name gives none (empty, or ends in "\").
std::string ResolveDatabankPath(TextRef name);
// The store's temporary folder.
const std::string& DatabankTempDir();

// The trimmed text before the first "=" of a line; "" when there is none.
std::string KeyOfLine(std::string_view line);
// The trimmed text after the first "=" of a line; the whole trimmed line when there is none.
std::string ValueOfLine(std::string_view line);

// ---- Reading and writing

// The value stored under key, trimmed; "" when the databank, the file or the key is missing
// or its value is empty. A line found with an empty value is removed.
std::string DatabankQuery(TextRef databank, TextRef key);
// Stores value under key, or removes the key when value is empty.
WriteResult DatabankSet(TextRef databank, TextRef key, TextRef value);

// ---- Serial entries, removal, line counts

// The first number n >= 1 for which base key + n holds no value.
std::int32_t NextFreeSerial(TextRef databank, TextRef base_key);
// Stores value under base key + the first free number; the result's key is the one written.
WriteResult AppendSerial(TextRef databank, TextRef base_key, TextRef value);
// Removes every line of key.
WriteResult RemoveEntry(TextRef databank, TextRef key);
// The number of lines of the databank file (0 when missing or empty).
std::int32_t LineCount(TextRef databank);

// ---- Record checks

// Whether one of the first LineCount(databank) lines of the databank file has a key that
// begins with "file" and a value that ends with suffix, letter case aside in both (key and
// value trimmed as KeyOfLine and ValueOfLine trim them; suffix taken as given, so "" ends
// every value). false when the file cannot be read. While the file is unchanged, answered
// from the store's line index without reading it again.
bool FileEntryEndsWith(TextRef databank, std::string_view suffix);

// ---- Whole databanks

// The entries as readers see them: the first line of each key (keys compared without regard
// to case), keys and values trimmed, entries with an empty value left out; in file order.
// Empty when the databank cannot be read.
std::vector<Entry> DatabankEntries(TextRef databank);
// Shrinks a databank without changing what any reader sees: drops the lines no reader can
// match or that a query would remove (blank lines, lines without a key, lines with an empty
// value, later lines of a key already seen) and the filling spaces around keys and values.
// Goes through the same lock, swap file and atomic replacement as a rewrite.
WriteResult CompactDatabank(TextRef databank);

// ---- Creation and invalidation

// Makes sure the databank file exists and holds "INTERNAL FLAG" = "EXISTS!" and a "TDS".
Status EnsureDatabank(TextRef name);
// Empties every cache entry whose databank or key equals name (case and blanks ignored).
void ForgetCached(TextRef name);

// ---- The databank I/O log ("Database_IO.log" in the program's folder)

// Appends one time-stamped line.
void LogDatabankIO(std::string_view text);
// "MM-DD-YYYY HH:MM:SS<fraction>| " for one clock reading: the prefix of every log line of
// the family (also used by the usage log).
std::string LogLinePrefix();

}  // namespace qel::databank
