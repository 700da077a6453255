// Whether a file may decide which program this process starts.
//
// A databank names programs (STATUS's "<name> path"), and the family starts them as the user
// who runs it. Whoever can change such a file, or the program file it names, could run code
// as that user; so before a program is started both are checked here, and a file that an
// account other than the user may change is refused.
//
// A file is trusted by the user who runs this process when:
//   * it is owned by that user, by the system's administrator account (root; on Windows
//     SYSTEM or the Administrators group), or by an account named as trusted (below);
//   * no other account may write it (POSIX: its group may write it only when the group is
//     named as trusted or is the user's own private group; others may never write it);
//   * no other account may change the folders on the way to it: each folder, from the root
//     of the file system down to the file's own, is owned by a trusted account and no other
//     account may write it, or it is sticky (others may add names but not replace ours) and
//     owned by a trusted account. A symbolic link on the way is followed, and the folders it
//     leads through are checked the same way; a link in a sticky folder must be owned by a
//     trusted account too.
//
// Naming whom a shared family trusts: the environment variable QEL_TRUSTED_USERS holds a
// comma-separated list of accounts whose files count as the user's own: user names or
// numbers, and groups as "%name" or "%number" (every member of the group is trusted, and the
// group's write permission is harmless). "*" trusts every account, which turns the check off,
// as git's safe.directory="*" does.
//
// Calling sequence: CheckTrusted(path) just before acting on what the file says (starting the
// program it names); the answer is not kept, a later change is seen by the next call.
//
// Error handling: a trusted file gives an ok Status; an untrusted one a Failure of kind
// kInvalid whose path is the file (the one reached through any links) and whose detail says
// why ("owned by user [nobody] (65534)", "writable by every user", "its folder
// [Z:\tmp\shared] may be written by group [staff] (50)"); a file that cannot be inspected the
// failure of that step (kNotFound, kNotRegular, kAccess, kUnmapped).
#pragma once

#include "platform/drive_path.h"
#include "platform/failure.h"

namespace qel::platform {

// The environment variable that names the accounts a shared family trusts (see above).
inline constexpr const char* kTrustedUsersVariable = "QEL_TRUSTED_USERS";

// Whether the regular file at path (symbolic links followed) is trusted by the user who runs
// this process, by the rule above.
Status CheckTrusted(const MappedPath& path);

}  // namespace qel::platform
