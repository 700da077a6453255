// Private temporary files on Windows: in the user's own temporary folder (GetTempPathW), with
// an access list that gives the user alone access.
#include <random>

#include "platform/drive_path.h"
#include "platform/files.h"
#include "platform/win32/win32.h"

namespace qel::platform {

Result<std::string> CreatePrivateTemporaryFile(std::string_view name, std::string_view bytes) {
  // A file name has room for 255 characters; the name's end is what a person recognises.
  constexpr std::size_t kNameRoom = 200;
  std::string tail = "-";
  for (const char c : name.substr(name.size() > kNameRoom ? name.size() - kNameRoom : 0)) {
    const bool refused = static_cast<unsigned char>(c) < 32 ||
                         std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    tail += refused ? '_' : c;
  }
  // A name ending in a dot or a blank would lose it.
  while (tail.size() > 1 && (tail.back() == '.' || tail.back() == ' ')) tail.back() = '_';
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (n == 0 || n > folder.size()) {
    return win32::FailureOf("cannot create a file in", "the temporary folder", GetLastError());
  }
  folder.resize(n);
  const std::string folder_text = win32::Narrow(folder);
  win32::PrivateSecurity security;
  static std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "%06llx",
                  static_cast<unsigned long long>(random() % 0x1000000));
    const std::string host = folder_text + "qel-" + unique + tail;
    const std::optional<std::wstring> wide = win32::SystemPath(host);
    if (!wide) return win32::FailureOf("cannot create", DrivePathOf(host), ERROR_INVALID_NAME);
    win32::Handle file(CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, win32::kShareAll,
                                   security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
    if (!file.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return win32::FailureOf("cannot create a file in", DrivePathOf(folder_text), GetLastError());
    }
    const std::string drive_path = DrivePathOf(host);
    if (!win32::WriteAll(file.get(), bytes, -1)) {
      const Failure failure = win32::FailureOf("cannot write", drive_path, GetLastError());
      FILE_DISPOSITION_INFO disposition{TRUE};  // its one member: delete the file
      SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
      return failure;
    }
    return drive_path;
  }
  return win32::FailureOf("cannot create a file in", DrivePathOf(folder_text), ERROR_FILE_EXISTS);
}

}  // namespace qel::platform
