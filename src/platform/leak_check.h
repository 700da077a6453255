// The leak check of a sanitized build at the end of the process.
//
// In a build with AddressSanitizer, LeakSanitizer looks for leaked memory when the process
// exits normally. The program ends at once instead (UserInterface::EndProcess, _exit), which
// skips it; EndProcess runs it here first, so that a full run of the program is checked too.
#pragma once

namespace qel::platform {

// Runs the leak check now when this build has LeakSanitizer and it is switched on
// (ASAN_OPTIONS detect_leaks, on by default); the report goes to stderr. Returns the exit
// status to end with: 23 (LeakSanitizer's own) when leaks were found, else 0. Always 0 in a
// build without the sanitizer.
int LeakCheckBeforeEnd();

}  // namespace qel::platform
