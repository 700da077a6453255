// The standard output of a command-line program: writing to it, and whether a person sees it.
//
// Error handling: a write that the output refuses (a full disk behind a redirection, an I/O
// error) is a failure the caller reports; nothing is lost silently. A closed pipe ends the
// process as the system ends any writer to it (SIGPIPE on POSIX).
#pragma once

#include <string_view>

#include "platform/failure.h"

namespace qel::platform {

// Writes all of bytes to the standard output at once, unbuffered.
Status WriteStandardOutput(std::string_view bytes);

// Whether the standard output is a terminal (a person reads it) rather than a file or a pipe.
bool StandardOutputIsTerminal();

}  // namespace qel::platform
