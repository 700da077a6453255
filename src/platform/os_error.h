// The system's own words for its error numbers.
#pragma once

#include <string>

namespace qel::platform {

// "No such file or directory" for ENOENT (on Windows: the system's message for the code).
std::string OsErrorText(int os_error);

}  // namespace qel::platform
