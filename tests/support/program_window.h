// How the program fixture runs the project manager's window on this system, and closes it as a
// person closing the window does. posix/program_window.cc: no display (Qt's offscreen
// platform), closed by SIGTERM; win32/program_window.cc: the window shown on the display Wine
// runs the tests with, closed by WM_CLOSE.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

// The program file's name in its folder: "qel-project-manager" (".exe" on Windows).
extern const char* const kProgramFileName;

// The changes to the environment of a run of the program (as ChildProcess::Launch::env takes
// them); runtime_dir is the run's private runtime folder.
std::map<std::string, std::optional<std::string>> WindowEnvironment(const std::string& runtime_dir);

// Asks the running program process_id to close, as closing its window does. False when it
// could not be asked: it has ended, or (on Windows) it has made no window yet.
bool RequestClose(int process_id);

// A way this system asks a program to close, by name: on Linux the close signals (SIGINT,
// SIGHUP, SIGTERM), on Windows WM_CLOSE and the end of the session (WM_QUERYENDSESSION, then
// WM_ENDSESSION). ask returns as RequestClose does.
struct CloseRequestWay {
  const char* name;
  bool (*ask)(int process_id);
};
std::vector<CloseRequestWay> CloseRequestWays();

}  // namespace qel::testing
