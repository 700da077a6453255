// Between the Win32 window (win32_ui.cc) and the close requests on Windows
// (close_requests.cc): how the window's messages become close requests that every wait sees.
//
// The window procedure only notes a request (WM_CLOSE, the end of the session); the handler
// runs at the window's next processing of events, as with every close request. While the
// program sits in one of its waits it processes no events, so CloseRequested also looks into
// the window's message queue for a WM_CLOSE posted to it, and takes the messages the system
// sends (WM_QUERYENDSESSION, WM_ENDSESSION), so that such a request ends the wait.
#pragma once

#include "platform/win32/win32.h"

namespace qel::platform::win32 {

// Notes a close request, as the console's Ctrl-C does. Never fails.
void NoteCloseRequest();

// The window whose queue CloseRequested looks into, from the thread that made it (nullptr: no
// window). Set by the window when it is made.
void SetCloseRequestWindow(HWND window);

}  // namespace qel::platform::win32
