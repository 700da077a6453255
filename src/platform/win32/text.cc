// Text at the system's edge: the family's ANSI code page on one side, UTF-16 on the other.
#include "platform/win32/win32.h"

namespace qel::platform::win32 {

std::optional<std::wstring> Wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                          needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

namespace {

// The text in the code page; *lossy tells whether a character had to be replaced.
std::string ToCodePage(std::wstring_view text, bool* lossy) {
  *lossy = false;
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  BOOL used_default = FALSE;
  // No best-fit mapping: a character without its own byte becomes the default "?" and is
  // noticed, rather than turned into a look-alike letter.
  const int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, &used_default);
  if (needed <= 0) {
    *lossy = true;
    return std::string();
  }
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  used_default = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, narrow.data(), needed,
                      nullptr, &used_default);
  *lossy = used_default != FALSE;
  return narrow;
}

}  // namespace

std::optional<std::string> NarrowExact(std::wstring_view text) {
  bool lossy = false;
  std::string narrow = ToCodePage(text, &lossy);
  if (lossy) return std::nullopt;
  return narrow;
}

std::string Narrow(std::wstring_view text) {
  bool lossy = false;
  return ToCodePage(text, &lossy);
}

std::optional<std::wstring> SystemPath(const std::string& host) {
  std::optional<std::wstring> wide = Wide(host);
  if (!wide) return std::nullopt;
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  const std::wstring& path = *wide;
  if (path.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  return wide;
}

}  // namespace qel::platform::win32
