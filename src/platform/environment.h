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

// Whether the diagnostic log of a module is switched on from outside: the environment
// variable QEL_LOG holds a comma-separated list of topics ("databank,status,interface"),
// or "all".
bool LogTopicEnabled(std::string_view topic);

}  // namespace qel::platform
