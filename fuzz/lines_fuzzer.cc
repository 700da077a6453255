// The line splitter (SplitLines) and the line reader (KeyOfLine, ValueOfLine, FindValue) on
// arbitrary bytes: NUL and other control bytes, lone CR, lone LF, CR LF, no final line end.
//
// An input whose first byte is 0xFF is stretched: the rest after its second byte is repeated
// to 1 MiB when the second byte is 0xFF, to 256 KiB when it is 0xFE, and otherwise to
// 64 << (second byte % 8) bytes (64 bytes to 8 KiB), so that lines of a megabyte are split
// too without spending most executions on them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "fuzz_support.h"

namespace {

using qel::fuzz::Shown;
namespace db = qel::databank;

constexpr std::size_t kStretchBase = 64;

void CheckSplit(std::string_view bytes) {
  const std::vector<db::LineSpan> spans = db::SplitLines(bytes);
  const std::vector<std::string> plain = qel::fuzz::PlainLines(bytes);
  QEL_FUZZ_CHECK(spans.size() == plain.size(), std::to_string(spans.size()) +
                                                   " lines, a plain reading finds " +
                                                   std::to_string(plain.size()));

  std::size_t at = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const db::LineSpan& span = spans[i];
    const std::string where = "line " + std::to_string(i + 1);
    // Lines follow each other without gaps or overlaps and cover every byte.
    QEL_FUZZ_CHECK(span.offset == at, where);
    QEL_FUZZ_CHECK(span.offset + span.length + span.end_length <= bytes.size(), where);
    const std::string_view text = db::LineText(bytes, span);
    QEL_FUZZ_CHECK(text == plain[i], where + " " + Shown(text) + " vs " + Shown(plain[i]));
    QEL_FUZZ_CHECK(text.find_first_of("\r\n") == std::string_view::npos, where);
    const std::string_view end = bytes.substr(span.offset + span.length, span.end_length);
    switch (span.end_length) {
      case 0:
        // Only a last line, and only when the bytes end without a line end.
        QEL_FUZZ_CHECK(
            i + 1 == spans.size() && span.length > 0 && span.offset + span.length == bytes.size(),
            where);
        break;
      case 1:
        QEL_FUZZ_CHECK(
            end == "\n" ||
                (end == "\r" && !bytes.substr(span.offset + span.length + 1).starts_with("\n")),
            where + " ends in " + Shown(end));
        break;
      case 2:
        QEL_FUZZ_CHECK(end == "\r\n", where + " ends in " + Shown(end));
        break;
      default:
        QEL_FUZZ_CHECK(false, where + " has a line end of " + std::to_string(span.end_length));
    }
    at = span.offset + span.length + span.end_length;
  }
  QEL_FUZZ_CHECK(at == bytes.size(), "lines end at " + std::to_string(at));
}

void CheckLineReader(std::string_view line) {
  const std::string key = db::KeyOfLine(line);
  const std::string value = db::ValueOfLine(line);
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    QEL_FUZZ_CHECK(key.empty(), Shown(line));
    QEL_FUZZ_CHECK(value == qel::Trim(line), Shown(line));
  } else {
    QEL_FUZZ_CHECK(key == qel::Trim(line.substr(0, eq)), Shown(line));
    QEL_FUZZ_CHECK(value == qel::Trim(line.substr(eq + 1)), Shown(line));
  }
  QEL_FUZZ_CHECK(key.find('=') == std::string::npos, Shown(line));
  for (const std::string* text : {&key, &value}) {
    QEL_FUZZ_CHECK(text->empty() || (text->front() != ' ' && text->back() != ' '), Shown(*text));
  }
}

// The store's lookup of one key (its line index) agrees with the reader: the trimmed value of
// the first line whose trimmed key matches without regard to case.
void CheckFindValue(std::string_view bytes, const std::vector<std::string>& plain,
                    std::string_view key) {
  std::optional<std::string> expected;
  for (const std::string& line : plain) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos &&
        qel::ToUpper(qel::Trim(line.substr(0, eq))) == qel::ToUpper(key)) {
      expected = qel::Trim(line.substr(eq + 1));
      break;
    }
  }
  db::LineIndex index("C:\\Fuzz", qel::platform::FileStamp{}, std::string(bytes));
  const std::optional<std::string> found = index.FindValue(key);
  QEL_FUZZ_CHECK(found == expected, "key " + Shown(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string stretched;
  if (bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFF) {
    const auto size_byte = static_cast<unsigned char>(bytes[1]);
    const std::size_t target = size_byte == 0xFF   ? std::size_t{1} << 20
                               : size_byte == 0xFE ? std::size_t{256} << 10
                                                   : kStretchBase << (size_byte % 8);
    const std::string_view unit = bytes.substr(2);
    stretched.reserve(target + unit.size());
    while (stretched.size() < target) stretched += unit;
    bytes = stretched;
  }

  CheckSplit(bytes);
  // The reader functions on the whole input too: bytes with line breaks in them.
  if (bytes.size() <= 4096) CheckLineReader(bytes);

  const std::vector<std::string> plain = qel::fuzz::PlainLines(bytes);
  std::size_t keys_checked = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::string& line = plain[i];
    // Of many lines, the first and last hundred (a stretched input repeats itself).
    if (i >= 100 && i + 100 < plain.size()) continue;
    CheckLineReader(line);
    // The first keys of the input, as found and in other letter case.
    if (keys_checked < 8 && bytes.size() <= 65536) {
      const std::string key = db::KeyOfLine(line);
      if (!key.empty()) {
        ++keys_checked;
        CheckFindValue(bytes, plain, key);
        CheckFindValue(bytes, plain, qel::ToLower(key));
      }
    }
  }
  return 0;
}
