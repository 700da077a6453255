// Reading the STATUS databank field by field, as the scan does.
//
// A field ends at a comma or at the end of a line (CR LF, a lone CR or a lone LF, the store's
// line rule); blanks at the start of a field are skipped; a field that starts with a double
// quote runs to the next double quote, across line ends, and is taken without the quotes
// (whatever follows the closing quote up to the next comma or line end is passed over).
// A line without commas or quotes is therefore one field holding the whole line.
#pragma once

#include <cstddef>
#include <string>

namespace qel::window {

class FieldReader {
 public:
  explicit FieldReader(std::string bytes) : bytes_(std::move(bytes)) {}

  // Whether every byte has been read; tested before each read, so an empty text gives no
  // field and a text ending in a line end gives no empty field after it.
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  // The next field (empty at the end).
  std::string Next();

 private:
  // Length of the line end at pos_ (2 for CR LF, 1 for CR or LF), 0 when there is none.
  std::size_t LineEndAt(std::size_t pos) const;
  // Passes over the delimiter at pos_ (a comma or a line end), if any.
  void SkipDelimiter();

  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace qel::window
