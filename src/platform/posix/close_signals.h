// The POSIX side of close requests, for an event loop of this system (the Qt window).
#pragma once

namespace qel::platform::posix {

// A descriptor that becomes readable when a close signal arrives; -1 before
// InstallCloseSignals.
int CloseSignalDescriptor();

}  // namespace qel::platform::posix
