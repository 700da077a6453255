// Environment variables and the running program's own place.
#pragma once

#include <string>
#include <string_view>

namespace qel::platform {

// The value of an environment variable; "" when it is not set. A value that is an absolute
// host path ("/tmp") comes back as a drive path ("Z:\tmp", or under the mapped drive whose
// folder is its longest prefix), as the family expects of QEL, TEMP and TMP.
std::string EnvironmentVariable(const std::string& name);

// The drive path of the folder that holds the running program (from /proc/self/exe),
// without a trailing "\" unless it is a drive root ("C:\").
std::string ExecutableDirectory();
// The running program's file name without its extension ("qel-project-manager").
std::string ExecutableName();
// Tests pretend to be a program at another place: a host path of an executable file name
// (which need not exist); "" restores the real one.
void SetExecutablePathForTesting(const std::string& host_path);
// Makes ExecutableDirectory report drive_path (a drive path, "C:\Apps\PM") instead of the
// program's real folder, for a tool that acts on behalf of a program installed elsewhere;
// "" restores the real one. ExecutableName is unaffected.
void SetExecutableDirectory(const std::string& drive_path);

// Whether the diagnostic log of a module is switched on from outside: the environment
// variable QEL_LOG holds a comma-separated list of topics ("databank,status,interface"),
// or "all".
bool LogTopicEnabled(std::string_view topic);

}  // namespace qel::platform
