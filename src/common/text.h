// Text helpers shared by every module.
//
// Texts are byte strings, one byte per character (the family's single-byte code page).
// Only the space character (32) counts as a blank for trimming; a tab is text.
// Letter case is folded for ASCII letters only, so bytes above 127 compare exactly.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// Removes leading and trailing spaces (byte 32 only).
std::string Trim(std::string_view text);
std::string_view TrimView(std::string_view text);
void TrimInPlace(std::string& text);

// ASCII case folding; other bytes unchanged.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);
// Position of the first occurrence of needle in haystack, ignoring case; npos when absent.
std::size_t FindIgnoreCase(std::string_view haystack, std::string_view needle);

// Decimal text of a number, without blanks or leading zeros.
std::string Decimal(long long number);

// An in/out text argument.
//
// The operations of the databank store, the registry and the locator take their texts by
// reference and trim them in place, so a caller that passes its own variable finds it trimmed
// afterwards. A caller that passes a literal or a temporary gets a private copy instead.
//
//   std::string name = "  STATUS ";
//   DatabankQuery(name, "Project running");   // name now holds "STATUS"
class TextRef {
 public:
  TextRef(std::string& text) : text_(&text) {}  // NOLINT(google-explicit-constructor)
  TextRef(std::string&& text) : own_(std::move(text)), text_(&own_) {}  // NOLINT
  TextRef(const std::string& text) : own_(text), text_(&own_) {}        // NOLINT
  TextRef(std::string_view text) : own_(text), text_(&own_) {}          // NOLINT
  TextRef(const char* text) : own_(text), text_(&own_) {}               // NOLINT

  TextRef(const TextRef&) = delete;
  TextRef& operator=(const TextRef&) = delete;

  std::string& get() { return *text_; }
  const std::string& get() const { return *text_; }
  // Trims the text in place and returns it.
  std::string& Trimmed() {
    TrimInPlace(*text_);
    return *text_;
  }

 private:
  std::string own_;
  std::string* text_;
};

}  // namespace qel
