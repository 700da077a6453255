// The command line of a program started on Windows, which the started program's C runtime
// splits back into its arguments. Header only, so that the tests' own process starter can use it
// without the platform library.
#pragma once

#include <cstddef>
#include <string>

namespace qel::platform::win32 {

// Appends `arg` to `line` so that the C runtime reads it back as one argument, as written:
// quoted when it is empty or holds a blank or a quote, with the backslashes before a quote and
// at the end doubled.
inline void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace qel::platform::win32
