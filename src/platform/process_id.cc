/*
 * Gives this process's id, narrowed from the host's pid_t to int.
 */
#include <unistd.h>

#include "platform/process.h"

namespace qel::platform {

int CurrentProcessId() { return static_cast<int>(getpid()); }

}  // namespace qel::platform
