// Environment variables and the running program's own place.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace qel::platform {

// The value of an environment variable; "" when it is not set. A value that is an absolute
// host path ("/tmp") comes back as a drive path ("Z:\tmp", or under the mapped drive whose
// folder is its longest prefix). For a variable that names a folder, see FolderVariable.
std::string EnvironmentVariable(const std::string& name);

// The value of an environment variable that names a folder (QEL, TEMP, TMP), as an absolute
// drive path, so that every program of the family takes the same folder from it wherever it
// was started: a drive path ("D:\Scratch") is kept as it is (with its blanks around it
// trimmed, and "D:x" taken as "D:\x"); any other value is a path of the host, made absolute
// against the current folder ("tmp", started in /home/u, is "Z:\home\u\tmp") and turned
// into its drive path. "" when the variable is unset or holds blanks only.
std::string FolderVariable(const std::string& name);

// The user's own temporary folder, as a drive path; it need not exist. It is the family's
// temporary folder when none of QEL, TEMP and TMP is set. Windows gives every user one (what
// TEMP names); on this host it is "C:\Temp", on drive C:, whose folder belongs to the user
// unless QEL_DRIVE_C names another (drive_path.h).
std::string UserTemporaryFolder();
// Makes the user's own temporary folder when it does not exist, with access for the user
// alone (mode 0700); an existing folder is kept as it is. Fails (the failure's path is the
// folder's drive path) when it cannot be made, or when something other than a folder has
// its name.
Status MakeUserTemporaryFolder();

// The drive path of the folder that holds the running program (from /proc/self/exe),
// without a trailing "\" unless it is a drive root ("C:\").
std::string ExecutableDirectory();
// The running program's file name without its extension ("qel-project-manager").
std::string ExecutableName();

// Whether the diagnostic log of a module is switched on from outside: the environment
// variable QEL_LOG holds a comma-separated list of topics ("databank,status,interface"),
// or "all".
bool LogTopicEnabled(std::string_view topic);

}  // namespace qel::platform
