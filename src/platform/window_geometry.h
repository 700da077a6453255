// The program window's geometry and show rules, shared by every implementation of the window
// (platform/qt on Linux, platform/win32 on Windows): the numbers live here once.
//
// All lengths are pixels at 96 dots per inch (15 twips per pixel). Qt scales them itself; the
// Win32 window scales them by the system's DPI with ScaleForDpi, as Windows programs do.
#pragma once

namespace qel::platform {

// The client area when the window is first shown.
inline constexpr int kClientWidth = 312;
inline constexpr int kClientHeight = 213;
// The file list `FileList`: its place in the client area and its size, kept when the window
// is resized.
inline constexpr int kListLeft = 32;
inline constexpr int kListTop = 24;
inline constexpr int kListWidth = 217;
inline constexpr int kListHeight = 97;

// The family's window style (a Visual Basic window style) that shows a window minimized
// without taking the focus.
inline constexpr int kMinimizedWithoutFocus = 6;

// The dots per inch at which the lengths above hold as they are.
inline constexpr int kBaseDpi = 96;

// A length of kBaseDpi pixels at dpi, rounded to the nearest pixel (halves away from zero), as
// the system's MulDiv(pixels, dpi, 96) gives it. A dpi of kBaseDpi or less (or none known)
// keeps the length.
constexpr int ScaleForDpi(int pixels, int dpi) {
  if (dpi <= kBaseDpi) return pixels;
  const long long product = static_cast<long long>(pixels) * dpi;
  const long long half = kBaseDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kBaseDpi
                                       : -((-product + half) / kBaseDpi));
}

}  // namespace qel::platform
