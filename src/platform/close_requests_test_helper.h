// A test seam for close requests: a request noted as the system's own would be, where a test
// cannot make the system send one (a console program under Wine has no console to press
// Ctrl-C in).
#pragma once

namespace qel::platform {

// Notes a close request exactly as the system's request does (InstallCloseSignals first):
// CloseRequested() answers true and every wait ends as cancelled until it is taken.
void NoteCloseRequestForTesting();

}  // namespace qel::platform
