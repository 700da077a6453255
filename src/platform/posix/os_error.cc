/*
 * Turns a system error number into the C library's message text for it, through std::strerror.
 */
#include "platform/os_error.h"

#include <cstring>

namespace qel::platform {

std::string OsErrorText(int os_error) { return std::strerror(os_error); }

}  // namespace qel::platform
