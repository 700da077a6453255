// The program's window on the system it is built for: `WindowUi` is the Qt window
// (platform/qt) on Linux and the Win32 window (platform/win32) on Windows. Both are made from
// the program's argc and argv and say whether they run without a window (offscreen,
// headless_reason).
#pragma once

#ifdef _WIN32
#include "platform/win32/win32_ui.h"
#else
#include "platform/qt/qt_ui.h"
#endif

namespace qel::platform {

#ifdef _WIN32
using WindowUi = Win32Ui;
#else
using WindowUi = QtUi;
#endif

}  // namespace qel::platform
