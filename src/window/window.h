// The project manager window: its start-up, the scan of the STATUS databank, and its
// shut-down. It drives the user interface in force (platform::CurrentUi) and knows no toolkit.
#pragma once

#include <chrono>
#include <string>

namespace qel::window {

// The application's name in the registry and the manager name of its databank locator.
inline constexpr const char* kApplicationName = "Project";
// The caption, and the "ID" information of the registration.
inline constexpr const char* kFullName = "QEL Project Manager v100";
// The "Author" information of the registration.
inline constexpr const char* kAuthorCredit = "Written by the QEL family developers";
// The longest any wait of the shut-down lasts (its write of "Project running" = "No" waiting
// for the writers' lock or a swap file).
inline constexpr std::chrono::milliseconds kShutDownWaitLimit{2000};

// The start-up: caption, registration, databank locator, show, pending events, scan. Installs
// the shut-down as the interface's close handler before anything can process events. A step
// that could not write what it should (a read-only STATUS, a full disk) is said on stderr, one
// line naming the step and the failure; start-up goes on. A close request that ended a wait of
// a step (close_requests.h) is taken right after that step: the shut-down runs at once.
void LoadWindow();

// Reads the STATUS databank field by field and, for every application with a running entry,
// lists its folder, shows it in the file list and records its files, run path, author and
// full name in its record databank. An application whose folder cannot be listed, whose name
// is no plain file name, or whose record databank would be one of the family's own databanks
// (the root databank, STATUS, the locator, a log, the program file; letter case aside) is
// skipped, and so is a file whose name an address cannot hold exactly (blanks around it, "",
// control characters): one line on stderr each. A STATUS file that cannot be read ends the
// scan. An application
// whose record databank could not be written in full gets one line on stderr, and the scan
// goes on.
void ScanApplications();

// The shut-down: unregisters "Project", processes pending events and ends the process. A
// close request that arrives while the shut-down runs is ignored (the shut-down goes on), and
// no close request ends its waits, which last kShutDownWaitLimit at most. An unregistration
// that could not be written is said on stderr.
void UnloadWindow();

// Says on stderr when the program's folder, which holds its databank locator and the record
// databanks, cannot be written. Returns whether it is writable.
bool CheckProgramFolderWritable();

// One diagnostic line on stderr, with the program's name in front; control bytes in text are
// spelled out ("\x0d"), so that the line stays one line.
void Diagnose(const std::string& text);

}  // namespace qel::window
