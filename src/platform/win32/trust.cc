// Whether a file may decide which program we start, on Windows: the file, reached through any
// links (its final path), and every folder from its drive's root down to it, judged by owner
// and access list. Wine cannot make a file belong to another account: under Wine only the
// accepting side of this is met.
#include "platform/trust.h"

// windows.h (through win32.h) comes first: the headers of the access lists build on it.
#include "platform/win32/win32.h"
// (keep the order)
#include <aclapi.h>
#include <sddl.h>

#include "common/text.h"
#include "platform/environment.h"

namespace qel::platform {
namespace {

constexpr std::string_view kStep = "untrusted";

// The well-known accounts that may own and write what the family runs.
bool IsWellKnownTrusted(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerSid);
}

// Whom the user who runs us trusts: that user, the well-known accounts, and what
// QEL_TRUSTED_USERS names (account names, "%group" for a group's members, "*" for everyone).
class Trust {
 public:
  Trust() : user_(win32::CurrentUserSid()) {
    const std::string list_text = EnvironmentVariable(kTrustedUsersVariable);
    std::string_view list = list_text;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string item = Trim(list.substr(0, comma));
      if (item == "*") {
        everyone_ = true;
      } else if (!item.empty()) {
        if (item.front() == '%') item.erase(0, 1);
        if (std::vector<BYTE> sid = SidNamed(item); !sid.empty()) named_.push_back(std::move(sid));
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }

  bool Trusted(PSID sid) const {
    if (everyone_ || IsWellKnownTrusted(sid)) return true;
    if (!user_.empty() && EqualSid(sid, const_cast<BYTE*>(user_.data()))) return true;
    for (const std::vector<BYTE>& named : named_) {
      if (EqualSid(sid, const_cast<BYTE*>(named.data()))) return true;
    }
    return false;
  }

 private:
  static std::vector<BYTE> SidNamed(const std::string& name) {
    const std::optional<std::wstring> wide = win32::Wide(name);
    if (!wide) return {};
    DWORD sid_size = 0;
    DWORD domain_size = 0;
    SID_NAME_USE use;
    LookupAccountNameW(nullptr, wide->c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
    if (sid_size == 0) return {};
    std::vector<BYTE> sid(sid_size);
    std::wstring domain(domain_size + 1, L'\0');
    if (!LookupAccountNameW(nullptr, wide->c_str(), sid.data(), &sid_size, domain.data(),
                            &domain_size, &use)) {
      return {};
    }
    return sid;
  }

  std::vector<BYTE> user_;
  std::vector<std::vector<BYTE>> named_;
  bool everyone_ = false;
};

const Trust& CurrentTrust() {
  // Read at every check: QEL_TRUSTED_USERS may change between two.
  static thread_local Trust trust;
  trust = Trust();
  return trust;
}

// "user [DOMAIN\\name] (S-1-5-...)", or "group [...] (...)" for an account that stands for
// several (a group, an alias, a well-known group), as the POSIX texts name users and groups.
std::string AccountText(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use = SidTypeUnknown;
  std::string text;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    text = domain_size > 0 ? win32::Narrow(std::wstring(domain, domain_size)) + "\\" : "";
    text += win32::Narrow(std::wstring(name, name_size));
  }
  const bool group = use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup;
  wchar_t* string_sid = nullptr;
  std::string number;
  if (ConvertSidToStringSidW(sid, &string_sid)) {
    number = win32::Narrow(string_sid);
    LocalFree(string_sid);
  }
  return std::string(group ? "group [" : "user [") + (text.empty() ? std::string("?") : text) +
         "] (" + number + ")";
}

// The rights that change an object's content, its name or its access: for a folder, adding or
// removing files in it too (adding a subfolder replaces nothing of ours).
bool ChangesObject(ACCESS_MASK mask, bool folder) {
  const ACCESS_MASK rights =
      (folder ? (FILE_ADD_FILE | FILE_DELETE_CHILD) : (FILE_WRITE_DATA | FILE_APPEND_DATA)) |
      WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
  return (mask & rights) != 0;
}

}  // namespace

namespace win32 {

std::string WritableByOthers(HANDLE object, bool folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its access list cannot be read";
  }
  std::string who;
  if (dacl == nullptr) {
    who = "may be written by every user";
  } else {
    const Trust& trust = CurrentTrust();
    for (DWORD i = 0; i < dacl->AceCount && who.empty(); ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
        continue;
      }
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      auto* sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
      if (!ChangesObject(allowed->Mask, folder) || trust.Trusted(sid)) continue;
      who = IsWellKnownSid(sid, WinWorldSid) ? "may be written by every user"
                                             : "may be written by " + AccountText(sid);
    }
  }
  LocalFree(descriptor);
  return who;
}

std::string UntrustedOwner(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return "its owner cannot be read";
  }
  const std::string text = CurrentTrust().Trusted(owner) ? "" : "is owned by " + AccountText(owner);
  LocalFree(descriptor);
  return text;
}

}  // namespace win32

Status CheckTrusted(const MappedPath& path) {
  if (!path.mapped()) return path.NoHostPath("cannot check");
  const std::optional<std::wstring> wide = win32::SystemPath(path.host());
  if (!wide) return win32::FailureOf("cannot check", path.drive(), ERROR_INVALID_NAME);
  // The file itself, links followed: its final path is the way the checks walk.
  win32::Handle file(CreateFileW(wide->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 win32::kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return win32::FailureOf("cannot check", path.drive(), GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return win32::FailureOf("cannot check", path.drive(), GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return win32::FailureOf("cannot check", path.drive(), ERROR_DIRECTORY);
  }
  std::wstring final_path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                            static_cast<DWORD>(final_path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= final_path.size()) {
    return win32::FailureOf("cannot check", path.drive(), GetLastError());
  }
  final_path.resize(n);
  const std::string reached = DrivePathOf(win32::Narrow(final_path));
  const auto untrusted = [&](const std::string& drive_path, const std::string& why) {
    return Failure{FailureKind::kInvalid, std::string(kStep), drive_path, 0, why};
  };
  if (std::string why = win32::UntrustedOwner(file.get()); !why.empty()) {
    return untrusted(reached, "the file " + why);
  }
  if (std::string why = win32::WritableByOthers(file.get(), false); !why.empty()) {
    return untrusted(reached, "the file " + why);
  }
  // Every folder from the file's own up to the drive's root.
  std::wstring folder = final_path;
  for (;;) {
    const std::size_t slash = folder.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 6) break;  // "\\?\C:" is the root
    folder.resize(slash);
    const std::wstring opened = folder.size() <= 6 ? folder + L"\\" : folder;
    win32::Handle handle(CreateFileW(opened.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                     win32::kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::string drive_path = DrivePathOf(win32::Narrow(opened));
    if (!handle.valid()) return win32::FailureOf("cannot check", drive_path, GetLastError());
    std::string why = win32::UntrustedOwner(handle.get());
    if (why.empty()) why = win32::WritableByOthers(handle.get(), true);
    if (!why.empty()) {
      return untrusted(reached, "folder [" + drive_path + "] " + why);
    }
    if (folder.size() <= 6) break;
  }
  return {};
}

}  // namespace qel::platform
