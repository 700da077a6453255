// Close requests from outside the window: the ways the system asks the program to end.
//
// On Linux they are the signals SIGINT, SIGTERM and SIGHUP. A request is noted when it
// arrives and taken by the next event processing of the window (ui.h), which runs the close
// handler; RunUntilClosed wakes up for it at once.
#pragma once

#include <chrono>

namespace qel::platform {

// Turns the system's close signals into close requests from now on.
void InstallCloseSignals();
// Whether a close request arrived and was not yet taken; TakeCloseRequest clears it.
bool CloseRequested();
bool TakeCloseRequest();
// Waits until a close request arrives (true) or the timeout passes (false); a negative
// timeout waits without end. Does not take the request.
bool WaitForCloseRequest(std::chrono::milliseconds timeout);

}  // namespace qel::platform
