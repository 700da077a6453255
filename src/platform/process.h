// Starting programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_path.h"
#include "platform/failure.h"

namespace qel::platform {

// The environment variable through which a started program learns the window style it was
// asked for; our own window honours it (6: minimized, without taking the focus).
inline constexpr const char* kWindowStyleVariable = "QEL_WINDOW_STYLE";

// An environment variable that a caller hands to the program it starts.
struct EnvironmentEntry {
  std::string name;
  std::string value;
};

// The program file that StartProgram starts for the drive path `program`: that path, or,
// when nothing exists there and the path ends in ".EXE" (any case), the same path without
// that ending when something exists there.
MappedPath ProgramFile(const MappedPath& program);

// Starts the program file for `program` (ProgramFile) and returns at once, without waiting.
// The text is one path: it is never split at blanks and never handed to a shell. The
// program runs detached: its own session, standard streams on /dev/null, no descriptor of
// ours inherited, and our environment with window_style in kWindowStyleVariable and each
// entry of `extra` (replacing a variable of ours of the same name).
// Fails (kNotFound, kAccess ...) when no program could be started.
Status StartProgram(const MappedPath& program, int window_style,
                    const std::vector<EnvironmentEntry>& extra = {});

// Whether path (symbolic links followed) is the very file this process runs from. False
// when either cannot be looked at.
bool IsOwnProgramFile(const MappedPath& path);

// The program a person edits text with, as the system's conventions name it: the value of
// VISUAL, else of EDITOR, else the system's own editor ("vi"; "notepad" on Windows). A
// program name or a host path; never split into words.
std::string TextEditor();

// Runs program with arguments and waits until it ends; its exit status. The program is one
// program: a name without a separator is looked up along the system's search path (PATH),
// anything else is taken as a host path; it is never handed to a shell, and each argument
// reaches it as one argument, as it is (host paths for files). It shares our standard
// streams and our terminal, so a person can work with it; it inherits our environment and
// none of our other handles. While it runs, the interrupt and quit keys of the terminal
// (Ctrl-C, Ctrl-\) go to it alone: this process ignores them until it has ended. A program
// ended by a signal gives 128 + the signal's number.
// Fails (kNotFound, kAccess ...) when the program could not be started; does not wait then.
Result<int> RunProgramAndWait(std::string_view program, const std::vector<std::string>& arguments);

// The id of the running process (what the store writes into a swap file it claims).
int CurrentProcessId();
// Whether a process with this id runs on this machine now (as far as this user may learn:
// a process of another user counts as running). A leftover named after a process that no
// longer runs may be cleaned up; one named after a running process (perhaps a new one with
// the same id) may not.
bool ProcessRunning(int process_id);

}  // namespace qel::platform
