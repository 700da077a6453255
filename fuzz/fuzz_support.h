// What the harnesses share: a failing check that libFuzzer reports as a finding, a plain
// reading of databank bytes to compare the store with, and a scratch drive C.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel::fuzz {

// Prints what went wrong (control bytes spelled out) and aborts: libFuzzer saves the input.
[[noreturn]] void Fail(const std::string& what);
#define QEL_FUZZ_CHECK(condition, what)                                           \
  do {                                                                            \
    if (!(condition)) ::qel::fuzz::Fail(std::string(#condition) + ": " + (what)); \
  } while (false)

// A text with control bytes and bytes above 127 spelled out, for messages.
std::string Shown(std::string_view text);

// The lines of databank bytes by the family's rule, written as plainly as possible: a line
// ends at CR LF, at a lone CR or at a lone LF; a last line without a line end still counts.
std::vector<std::string> PlainLines(std::string_view bytes);

// What a reader sees in databank bytes: upper-cased key -> (key, value) of the first line of
// each key (text before the first "=", spaces trimmed; value after it, trimmed), keys whose
// first line has an empty value left out.
struct SeenEntry {
  std::string key;
  std::string value;
  friend bool operator==(const SeenEntry&, const SeenEntry&) = default;
};
using ReaderView = std::map<std::string, SeenEntry>;
ReaderView PlainReaderView(std::string_view bytes);

// A fresh folder for this process (on /dev/shm when it can be written, where a flush to disk
// costs nothing; else $TMPDIR or /tmp), removed at exit.
const std::string& ScratchRoot();
std::string ReadHostFile(const std::string& host_path);
void WriteHostFile(const std::string& host_path, std::string_view bytes);
// The names in a host folder, "." and ".." left out.
std::vector<std::string> FolderNames(const std::string& host_folder);
void RemoveTree(const std::string& host_path);

// Makes host_folder the current folder while it lives (relative names a run makes land
// there), and the folder before it again afterwards, where libFuzzer reads its corpus and
// writes what it found.
class InFolder {
 public:
  explicit InFolder(const std::string& host_folder);
  ~InFolder();
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int previous_;
};

}  // namespace qel::fuzz
