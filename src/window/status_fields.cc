/*
 * Splits the held bytes into fields for the scan: Next skips leading blanks and cuts a quoted or a
 * plain field, then SkipDelimiter passes over one comma or one line end, whose length LineEndAt
 * gives.
 */
#include "window/status_fields.h"

namespace qel::window {

std::size_t FieldReader::LineEndAt(std::size_t pos) const {
  if (pos >= bytes_.size()) return 0;
  if (bytes_[pos] == '\r') {
    // CR LF counts as one line end of two bytes, so no empty field appears between the CR and the
    // LF.
    return (pos + 1 < bytes_.size() && bytes_[pos + 1] == '\n') ? 2 : 1;
  }
  return bytes_[pos] == '\n' ? 1 : 0;
}

void FieldReader::SkipDelimiter() {
  if (pos_ >= bytes_.size()) return;
  if (bytes_[pos_] == ',') {
    ++pos_;
  } else {
    pos_ += LineEndAt(pos_);
  }
}

std::string FieldReader::Next() {
  while (pos_ < bytes_.size() && bytes_[pos_] == ' ') ++pos_;
  if (pos_ >= bytes_.size()) return {};

  if (bytes_[pos_] == '"') {
    const std::size_t start = pos_ + 1;
    std::size_t close = bytes_.find('"', start);
    // An unclosed quote makes the rest of the text the field.
    if (close == std::string::npos) close = bytes_.size();
    std::string field = bytes_.substr(start, close - start);
    pos_ = close < bytes_.size() ? close + 1 : close;
    while (pos_ < bytes_.size() && bytes_[pos_] != ',' && LineEndAt(pos_) == 0) ++pos_;
    SkipDelimiter();
    return field;
  }

  const std::size_t start = pos_;
  while (pos_ < bytes_.size() && bytes_[pos_] != ',' && LineEndAt(pos_) == 0) ++pos_;
  std::string field = bytes_.substr(start, pos_ - start);
  SkipDelimiter();
  return field;
}

}  // namespace qel::window
