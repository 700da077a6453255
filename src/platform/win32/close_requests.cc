// Close requests on Windows: the console's Ctrl-C, Ctrl-Break, its close button, and the end
// of the session (logging off, shutting down), through SetConsoleCtrlHandler; and the
// program window's WM_CLOSE and end of session (window_close.h). A request sets an event that
// the waits watch.
#include "platform/close_requests.h"

#include <atomic>

#include "platform/close_requests_test_helper.h"
#include "platform/win32/win32.h"
#include "platform/win32/window_close.h"

namespace qel::platform {
namespace {

// Made by InstallCloseSignals once, then only signalled and waited on.
HANDLE close_event = nullptr;
std::atomic<bool> close_requested{false};
// The program window, and the thread that made it (the only one that may take its messages).
HWND request_window = nullptr;
DWORD request_window_thread = 0;

void NoteRequest() {
  close_requested = true;
  if (close_event != nullptr) SetEvent(close_event);
}

// Takes a WM_CLOSE posted to the window, and lets the system's sent messages (the end of the
// session) reach the window procedure, which notes them; other messages stay queued for the
// window's next processing of events.
void LookIntoWindowQueue() {
  if (request_window == nullptr || GetCurrentThreadId() != request_window_thread) return;
  MSG message;
  while (PeekMessageW(&message, request_window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    NoteRequest();
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      NoteRequest();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NoteRequest();
      // The system ends the process when this handler returns: it waits instead, and the
      // program's shut-down ends the process (within the few seconds the system allows).
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallCloseSignals() {
  if (close_event != nullptr) return;
  close_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (close_event == nullptr) return;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void NoteCloseRequestForTesting() { NoteRequest(); }

namespace win32 {

HANDLE CloseRequestEvent() { return close_event; }

}  // namespace win32

bool CloseRequested() {
  LookIntoWindowQueue();
  return close_requested.load();
}

bool TakeCloseRequest() {
  const bool requested = close_requested.exchange(false);
  if (close_event != nullptr) ResetEvent(close_event);
  return requested;
}

bool WaitForCloseRequest(std::chrono::milliseconds timeout) {
  if (close_requested) return true;
  const DWORD ms = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(timeout.count());
  if (close_event == nullptr) {
    Sleep(timeout.count() < 0 ? 100 : ms);
  } else {
    WaitForSingleObject(close_event, ms);
  }
  return close_requested.load();
}

namespace win32 {

void NoteCloseRequest() { NoteRequest(); }

void SetCloseRequestWindow(HWND window) {
  request_window = window;
  request_window_thread = window != nullptr ? GetCurrentThreadId() : 0;
}

}  // namespace win32
}  // namespace qel::platform
