// The STATUS field reader of the scan (window::FieldReader) against a plain reading of its
// rule, and the scan's way of taking an application name from a field.
//
// The rule: a field ends at a comma or at a line end (CR LF, lone CR, lone LF); blanks at the
// start of a field are skipped; a field that starts with a double quote runs to the next
// double quote, across line ends, and is taken without the quotes, and whatever follows the
// closing quote up to the next comma or line end is passed over. Fields are read while bytes
// are left, so a text ending in a delimiter gives no empty field after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "fuzz_support.h"
#include "window/status_fields.h"

namespace {

using qel::fuzz::Shown;

std::vector<std::string> PlainFields(std::string_view bytes) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  const auto line_end_length = [&](std::size_t at) -> std::size_t {
    if (at >= bytes.size()) return 0;
    if (bytes[at] == '\r') return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? 2 : 1;
    return bytes[at] == '\n' ? 1 : 0;
  };
  const auto skip_delimiter = [&] {
    if (i < bytes.size() && bytes[i] == ',') {
      ++i;
    } else {
      i += line_end_length(i);
    }
  };
  while (i < bytes.size()) {
    while (i < bytes.size() && bytes[i] == ' ') ++i;
    std::string field;
    if (i < bytes.size() && bytes[i] == '"') {
      ++i;
      while (i < bytes.size() && bytes[i] != '"') field += bytes[i++];
      if (i < bytes.size()) ++i;  // the closing quote
      while (i < bytes.size() && bytes[i] != ',' && line_end_length(i) == 0) ++i;
    } else {
      while (i < bytes.size() && bytes[i] != ',' && line_end_length(i) == 0) field += bytes[i++];
    }
    skip_delimiter();
    fields.push_back(field);
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = PlainFields(bytes);

  qel::window::FieldReader reader(bytes);
  std::size_t count = 0;
  while (!reader.AtEnd()) {
    // Every read consumes at least one byte: the loop of the scan ends.
    QEL_FUZZ_CHECK(count <= size, "more fields than bytes: the reader does not move on");
    const std::string field = reader.Next();
    QEL_FUZZ_CHECK(count < expected.size(),
                   "field " + std::to_string(count + 1) + " " + Shown(field) + " after the last");
    QEL_FUZZ_CHECK(field == expected[count], "field " + std::to_string(count + 1) + " " +
                                                 Shown(field) + ", expected " +
                                                 Shown(expected[count]));
    ++count;

    // The scan's application name: the trimmed text of the key before its first "running".
    const std::string key = qel::databank::KeyOfLine(field);
    const std::size_t running = qel::FindIgnoreCase(key, "running");
    QEL_FUZZ_CHECK(running == qel::ToUpper(key).find("RUNNING"), Shown(key));
    if (running != std::string::npos) {
      const std::string name = qel::Trim(std::string_view(key).substr(0, running));
      QEL_FUZZ_CHECK(key.starts_with(name) && name.find('=') == std::string::npos, Shown(name));
    }
  }
  QEL_FUZZ_CHECK(count == expected.size(),
                 std::to_string(count) + " fields, expected " + std::to_string(expected.size()));
  // At the end, a further read gives nothing.
  QEL_FUZZ_CHECK(reader.Next().empty(), "a read after the end gave a field");
  return 0;
}
