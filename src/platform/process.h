// Starting programs.
#pragma once

#include <string>

#include "platform/drive_path.h"
#include "platform/failure.h"

namespace qel::platform {

// The environment variable through which a started program learns the window style it was
// asked for; our own window honours it (6: minimized, without taking the focus).
inline constexpr const char* kWindowStyleVariable = "QEL_WINDOW_STYLE";

// Starts the program at the drive path `program` and returns at once, without waiting.
// The text is one path: it is never split at blanks and never handed to a shell. When
// nothing exists there and the path ends in ".EXE" (any case), the same path without that
// ending is started. The program runs detached: its own session, standard streams on
// /dev/null, no descriptor of ours inherited, and window_style in kWindowStyleVariable.
// Fails (kNotFound, kAccess ...) when no program could be started.
Status StartProgram(const MappedPath& program, int window_style);

// The id of the running process (what the store writes into a swap file it claims).
int CurrentProcessId();
// Whether a process with this id runs on this machine now (as far as this user may learn:
// a process of another user counts as running). A leftover named after a process that no
// longer runs may be cleaned up; one named after a running process (perhaps a new one with
// the same id) may not.
bool ProcessRunning(int process_id);

}  // namespace qel::platform
