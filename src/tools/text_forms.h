// The forms in which qel-databank prints a family text (bytes in the system's code page)
// where plain bytes would not do: inside JSON, and on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::tool {

// ---- JSON
//
// A JSON string holds Unicode characters; a databank holds bytes, not always UTF-8. A text
// becomes a JSON string by this rule, which loses nothing:
//   * bytes that form valid UTF-8 stand for the characters they encode;
//   * every other byte b (0x80 to 0xFF) stands for the character U+EF00 + b, one of the 128
//     characters U+EF80 to U+EFFF of Unicode's private use area;
//   * the valid UTF-8 encodings of U+EF80 to U+EFFF themselves are taken byte by byte too
//     (each of their three bytes becomes its own U+EF00 + b), so the rule can be undone.
// Back to bytes: every character from U+EF80 to U+EFFF is the byte it stands for (its code
// minus 0xEF00), every other character its UTF-8 encoding.

// The JSON string's characters, UTF-8 encoded, for the bytes of a text.
std::string JsonTextOf(std::string_view bytes);
// The bytes a JSON string stands for. REQUIRES: text is valid UTF-8 (as a parser gives it).
std::string BytesOfJsonText(std::string_view text);

// ---- Terminals

// The text as a person's terminal should show it: every control byte is spelled out, so a
// databank cannot move the cursor, change colours or retitle the window. Control bytes are
// 0x00 to 0x1F, 0x7F, the bytes 0x80 to 0x9F that are not part of valid UTF-8, and the
// UTF-8 encodings of U+0080 to U+009F; each byte becomes \xHH (tab, CR and LF: \t, \r, \n).
// Every other byte passes unchanged.
std::string TerminalText(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at bytes[at] (1 to 4), or 0 when none
// does (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut off).
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);

}  // namespace qel::tool
