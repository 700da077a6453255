// The standard output on Windows: lines end as the console expects them ("\r\n"), and every
// other byte goes out as it is (the family's texts are bytes of its code page).
#include "platform/standard_streams.h"

#include <cstdio>

#include "platform/win32/win32.h"

namespace qel::platform {

Status WriteStandardOutput(std::string_view bytes) {
  // What the C library's stdout holds goes first, so that the order stays.
  std::fflush(stdout);
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 16);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) text += '\r';
    text += bytes[i];
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !WriteFile(out, text.data() + done, chunk, &written, nullptr) || written == 0) {
      const DWORD error =
          out == nullptr || out == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
      return Failure{FailureKind::kIo, "cannot write", "the standard output",
                     static_cast<int>(error), ""};
    }
    done += written;
  }
  return {};
}

bool StandardOutputIsTerminal() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
         GetConsoleMode(out, &mode) != FALSE;
}

}  // namespace qel::platform
