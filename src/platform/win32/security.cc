// Accounts and access lists on Windows: who runs this process, and what is made for that user
// alone.
#include "platform/win32/win32.h"

namespace qel::platform::win32 {

// Reads the user SID from this process's token. The first GetTokenInformation call only learns the
// buffer size; the second fills it. Returns empty when the token cannot be opened or read.
std::vector<BYTE> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::vector<BYTE> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    // The SID points into buffer, which dies on return, so its bytes are copied out.
    sid.assign(static_cast<const BYTE*>(user->User.Sid),
               static_cast<const BYTE*>(user->User.Sid) + length);
  }
  CloseHandle(token);
  return sid;
}

// With no SID it returns before building anything. Otherwise the protected DACL has one entry:
// GENERIC_ALL for this user, inherited by files and folders beneath, with no entries from the
// parent.
PrivateSecurity::PrivateSecurity() : sid_(CurrentUserSid()) {
  if (sid_.empty()) return;
  // ACCESS_ALLOWED_ACE already holds the SID's first DWORD (SidStart), hence the subtraction.
  const DWORD acl_size =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid_.data()) - sizeof(DWORD);
  acl_.resize(acl_size);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  made_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
          AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                GENERIC_ALL, sid_.data()) &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  // Set even when an earlier step failed.
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
}

}  // namespace qel::platform::win32
