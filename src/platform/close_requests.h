// Close requests from outside the window: the ways the system asks the program to end, and
// how every wait of the program gives way to them.
//
// On Linux close requests are the signals SIGINT, SIGTERM and SIGHUP; on Windows they are
// WM_CLOSE and the end of the session. A request is noted when it arrives and taken by the
// next event processing of the window (ui.h), which runs the close handler; RunUntilClosed
// wakes up for it at once.
//
// Waits. A program asked to end must not sit in a wait for minutes. Every wait of the program
// (the writers' lock, a swap file, the repair of STATUS, a started program that should
// register, a refused replace retried) asks WaitCancelled() at least once a second; when it
// answers true the wait ends at once and fails with FailureKind::kCancelled (CancelledWait),
// and the caller goes on to the next point where the window processes events, which takes the
// request and runs the shut-down. The shut-down's own writes must go through: BeginShutDown
// makes close requests cancel no wait from then on, and bounds every wait by a short limit
// instead (WaitLimit), so that a second request cannot stop the shut-down half-way and a busy
// databank cannot hold it for long.
//
// Calling sequence of a wait:
//   const auto deadline = start + platform::WaitLimit(own_bound);
//   while (!done) {
//     if (platform::WaitCancelled()) return platform::CancelledWait("cannot lock", path);
//     if (now >= deadline) return ...busy...;
//     sleep a little (well under a second)
//   }
//
// Nothing here blocks except WaitForCloseRequest; nothing fails.
#pragma once

#include <chrono>
#include <string>

#include "platform/failure.h"

namespace qel::platform {

// Turns the system's close requests into noted requests from now on (before that, a close
// signal ends the process as the system's default does).
void InstallCloseSignals();
// Whether a close request arrived and was not yet taken; TakeCloseRequest clears it.
bool CloseRequested();
bool TakeCloseRequest();
// Waits until a close request arrives (true) or the timeout passes (false); a negative
// timeout waits without end. Does not take the request.
bool WaitForCloseRequest(std::chrono::milliseconds timeout);

// ---- Waits

// Whether a wait should end now: a close request is noted and the shut-down has not begun.
bool WaitCancelled();
// The failure of a wait that a close request ended: kind kCancelled, the step and the drive
// path as a failure of that step names them.
Failure CancelledWait(std::string step, std::string path);
// The shut-down has begun: from now on close requests cancel no wait, and every wait lasts at
// most `limit` (a shorter own bound stays). Called once, by the shut-down.
void BeginShutDown(std::chrono::milliseconds limit);
bool ShuttingDown();
// How long a wait whose own bound is `bound` may last, when it starts now: `bound`, or the
// shut-down's limit when that is shorter.
std::chrono::milliseconds WaitLimit(std::chrono::milliseconds bound);

}  // namespace qel::platform
