// How waits give way to close requests: the system-neutral half of close_requests.h (the
// requests themselves are noted by each system's implementation).
#include <algorithm>

#include "platform/close_requests.h"

namespace qel::platform {
namespace {

// Set once by BeginShutDown (the window's shut-down), read by every wait.
bool shutting_down = false;
std::chrono::milliseconds shut_down_limit{0};

}  // namespace

bool WaitCancelled() { return !shutting_down && CloseRequested(); }

Failure CancelledWait(std::string step, std::string path) {
  return Failure{FailureKind::kCancelled, std::move(step), std::move(path), 0,
                 "the wait was ended by a close request"};
}

void BeginShutDown(std::chrono::milliseconds limit) {
  shutting_down = true;
  shut_down_limit = limit;
}

bool ShuttingDown() { return shutting_down; }

std::chrono::milliseconds WaitLimit(std::chrono::milliseconds bound) {
  return shutting_down ? std::min(bound, shut_down_limit) : bound;
}

}  // namespace qel::platform
