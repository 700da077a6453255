/*
 * Converts family texts between raw bytes and two printable forms. JsonTextOf walks the bytes one
 * sequence at a time with Utf8SequenceLength and CodePoint: it copies valid sequences and turns
 * every other byte into a private-use character through AppendUtf8. BytesOfJsonText undoes this
 * with the same two helpers. TerminalText uses the same length test to find control bytes and
 * spells them out with AppendEscapedByte. The JSON pair stay inverses only while both read the
 * range constants below.
 */
#include "tools/text_forms.h"

#include <cstdint>

namespace qel::tool {
namespace {

constexpr std::uint32_t kByteCharacters = 0xEF00;  // U+EF00 + b stands for the byte b
// Bytes below 0x80 are always valid UTF-8, so only 0x80 to 0xFF need a character. For example, a
// lone 0xC3 becomes U+EFC3, written as EE BF 83.
constexpr std::uint32_t kFirstByteCharacter = 0xEF80;
constexpr std::uint32_t kLastByteCharacter = 0xEFFF;

std::uint8_t ByteAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

bool Continuation(std::string_view bytes, std::size_t at, std::uint8_t low = 0x80,
                  std::uint8_t high = 0xBF) {
  // A sequence cut off by the end of the text fails here, so its length is 0.
  if (at >= bytes.size()) return false;
  const std::uint8_t b = ByteAt(bytes, at);
  return b >= low && b <= high;
}

// The code point of the valid sequence of length n at bytes[at].
std::uint32_t CodePoint(std::string_view bytes, std::size_t at, std::size_t n) {
  const std::uint8_t lead = ByteAt(bytes, at);
  // The sequence must already be validated, because no bounds are checked. For example, C3 A9
  // gives 0x03, then (3 << 6) | 0x29 = 0xE9.
  std::uint32_t code = n == 1   ? lead
                       : n == 2 ? (lead & 0x1Fu)
                       : n == 3 ? (lead & 0x0Fu)
                                : (lead & 0x07u);
  for (std::size_t i = 1; i < n; ++i) code = (code << 6) | (ByteAt(bytes, at + i) & 0x3Fu);
  return code;
}

// Code points up to U+10FFFF are handled. In this file it is only called with U+EF80 to U+EFFF, so
// the three-byte branch runs.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void AppendEscapedByte(std::string& out, std::uint8_t b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      out += "\\x";
      // High nibble, then low nibble. For example, 0x1B gives "\x1b".
      out += kHex[b >> 4];
      out += kHex[b & 15];
  }
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at) {
  // The caller must keep at below bytes.size(). Leads C0, C1, F5 to FF and stray 80 to BF all give
  // 0.
  const std::uint8_t lead = ByteAt(bytes, at);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return Continuation(bytes, at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return Continuation(bytes, at + 1, low, high) && Continuation(bytes, at + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs 90..BF (no overlong form), F4 needs 80..8F (nothing beyond U+10FFFF).
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return Continuation(bytes, at + 1, low, high) && Continuation(bytes, at + 2) &&
                   Continuation(bytes, at + 3)
               ? 4
               : 0;
  }
  return 0;
}

std::string JsonTextOf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = Utf8SequenceLength(bytes, at);
    if (n > 0) {
      const std::uint32_t code = CodePoint(bytes, at, n);
      // A valid U+EF80 to U+EFFF falls through to byte-by-byte output. Otherwise BytesOfJsonText
      // would read it back as a single byte.
      if (code < kFirstByteCharacter || code > kLastByteCharacter) {
        out.append(bytes.substr(at, n));
        at += n;
        continue;
      }
    }
    // Not valid UTF-8, or one of the characters that stand for bytes: byte by byte.
    const std::size_t count = n > 0 ? n : 1;
    for (std::size_t i = 0; i < count; ++i)
      AppendUtf8(out, kByteCharacters + ByteAt(bytes, at + i));
    at += count;
  }
  return out;
}

std::string BytesOfJsonText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, at);
    if (n == 0) {  // not valid UTF-8 (outside the REQUIRES): kept as it is
      out += text[at++];
      continue;
    }
    const std::uint32_t code = CodePoint(text, at, n);
    if (code >= kFirstByteCharacter && code <= kLastByteCharacter) {
      // The result is always 0x80 to 0xFF.
      out += static_cast<char>(code - kByteCharacters);
    } else {
      out.append(text.substr(at, n));
    }
    at += n;
  }
  return out;
}

std::string TerminalText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t b = ByteAt(bytes, at);
    const std::size_t n = Utf8SequenceLength(bytes, at);
    // C2 80 to C2 9F encode U+0080 to U+009F. When n is 2, the byte at at + 1 is known to exist.
    const bool control = b < 0x20 || b == 0x7F || (n == 0 && b >= 0x80 && b <= 0x9F) ||
                         (n == 2 && b == 0xC2 && ByteAt(bytes, at + 1) <= 0x9F);
    // An invalid byte at 0xA0 or above is not a control and passes alone, unchanged.
    const std::size_t count = n > 0 ? n : 1;
    if (control) {
      for (std::size_t i = 0; i < count; ++i) AppendEscapedByte(out, ByteAt(bytes, at + i));
    } else {
      out.append(bytes.substr(at, count));
    }
    at += count;
  }
  return out;
}

}  // namespace qel::tool
