// The Win32 window, read back through the system's window functions: caption, client size,
// the list's place (at any DPI), the names it shows, and close requests by WM_CLOSE and by the
// end of the session, also during a wait.
#include "platform/win32/win32_ui.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/close_requests.h"
#include "platform/window_geometry.h"

namespace qel::platform {
namespace {

// A length at a DPI, as Windows programs scale theirs (MulDiv rounding).
TEST(ScaleForDpiTest, ScalesAboveTheBaseDpiOnly) {
  struct Case {
    int pixels;
    int dpi;
    int scaled;
  };
  for (const Case& c : std::vector<Case>{{312, 96, 312},
                                         {312, 72, 312},
                                         {312, 0, 312},
                                         {312, 120, 390},
                                         {213, 120, 266},  // 266.25
                                         {217, 144, 326},  // 325.5: halves away from zero
                                         {97, 120, 121},   // 121.25
                                         {24, 192, 48},
                                         {-3, 144, -5}}) {  // -4.5
    EXPECT_EQ(ScaleForDpi(c.pixels, c.dpi), c.scaled) << c.pixels << " at " << c.dpi;
    EXPECT_EQ(ScaleForDpi(c.pixels, c.dpi),
              c.dpi > kBaseDpi ? MulDiv(c.pixels, c.dpi, kBaseDpi) : c.pixels);
  }
}

BOOL CALLBACK TakeFirst(HWND window, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

class Win32UiTest : public ::testing::Test {
 protected:
  // One window per process.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "win32_ui_test";
    static char* argv[] = {name, nullptr};
    ui_ = new Win32Ui(argc, argv);
  }

  void SetUp() override {
    if (ui_->offscreen()) GTEST_SKIP() << "no window: " << ui_->headless_reason();
    window_ = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &TakeFirst, reinterpret_cast<LPARAM>(&window_));
    ASSERT_NE(window_, nullptr);
    list_ = FindWindowExW(window_, nullptr, L"ListBox", nullptr);
    ASSERT_NE(list_, nullptr);
  }

  // The list's place in the window's client area.
  RECT ListPlace() const {
    RECT place{};
    GetWindowRect(list_, &place);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&place), 2);
    return place;
  }
  static int Dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
  }
  std::vector<std::wstring> ListedNames() const {
    std::vector<std::wstring> names;
    const LRESULT count = SendMessageW(list_, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      std::wstring name(static_cast<std::size_t>(SendMessageW(list_, LB_GETTEXTLEN, i, 0)), L'\0');
      SendMessageW(list_, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name.data()));
      names.push_back(name);
    }
    return names;
  }

  static Win32Ui* ui_;  // lives until the process ends
  HWND window_ = nullptr;
  HWND list_ = nullptr;
};
Win32Ui* Win32UiTest::ui_ = nullptr;

TEST_F(Win32UiTest, WindowHasItsCaptionSizeAndOneFileList) {
  ui_->SetCaption("QEL Project Manager v100");
  ui_->Show();
  ui_->ProcessEvents();

  wchar_t caption[64] = {};
  GetWindowTextW(window_, caption, 64);
  EXPECT_STREQ(caption, L"QEL Project Manager v100");
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_FALSE(IsIconic(window_));  // started by a person (no show state): shown normally

  const int dpi = Dpi();
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.right, ScaleForDpi(kClientWidth, dpi));
  EXPECT_EQ(client.bottom, ScaleForDpi(kClientHeight, dpi));
  EXPECT_EQ(FindWindowExW(window_, list_, nullptr, nullptr), nullptr);  // the one control

  const RECT expected{ScaleForDpi(kListLeft, dpi), ScaleForDpi(kListTop, dpi),
                      ScaleForDpi(kListLeft, dpi) + ScaleForDpi(kListWidth, dpi),
                      ScaleForDpi(kListTop, dpi) + ScaleForDpi(kListHeight, dpi)};
  for (const SIZE size : {SIZE{600, 400}, SIZE{100, 60}}) {
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    ui_->ProcessEvents();
    const RECT place = ListPlace();
    EXPECT_EQ(place.left, expected.left);
    EXPECT_EQ(place.top, expected.top);
    EXPECT_EQ(place.right, expected.right);
    EXPECT_EQ(place.bottom, expected.bottom);
  }
}

TEST_F(Win32UiTest, FileListShowsTheNamesInTheOrderGiven) {
  ui_->ShowFileList("C:\\Apps\\Redodo\\", {"manual.txt", "Redodo.EXE", "zeta"});
  EXPECT_EQ(ui_->file_list().directory(), "C:\\Apps\\Redodo");
  EXPECT_EQ(ListedNames(), (std::vector<std::wstring>{L"manual.txt", L"Redodo.EXE", L"zeta"}));

  ui_->ShowFileList("C:\\", {});
  EXPECT_EQ(ui_->file_list().directory(), "C:\\");
  EXPECT_TRUE(ListedNames().empty());
}

// WM_CLOSE and the end of the session reach the close handler when events are processed; the
// window itself stays (the handler decides what happens). A WM_CLOSE waiting in the queue is
// seen by a wait, which processes no events.
TEST_F(Win32UiTest, CloseRequestsCallTheCloseHandler) {
  InstallCloseSignals();
  int closes = 0;
  ui_->SetCloseHandler([&closes] { ++closes; });
  ui_->Show();
  ui_->ProcessEvents();

  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 0);  // not before events are processed
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(IsWindow(window_));
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 1);  // taken once

  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitCancelled());  // what every wait asks
  EXPECT_EQ(closes, 1);
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 2);

  EXPECT_EQ(SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(closes, 2);
  SendMessageW(window_, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // the session goes on
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 2);
  SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  ui_->ProcessEvents();
  EXPECT_EQ(closes, 3);
  ui_->SetCloseHandler(nullptr);
}

}  // namespace
}  // namespace qel::platform
