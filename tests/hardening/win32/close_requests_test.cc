// What only the Windows window has while the program waits: the size-guard warning, a modal
// message box that waits for a person's OK. A close request meanwhile ends the program after
// the shut-down, as the Qt window's box does; and OK lets the start-up go on to the repair,
// whose wait a close request ends at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "hardening/close_request_fixture.h"
#include "platform/drive_path.h"
#include "platform/trust.h"

namespace qel::hardening {
namespace {

using qel::testing::ValueIn;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

struct BoxSearch {
  DWORD process_id;
  HWND box;
};

BOOL CALLBACK FindBox(HWND window, LPARAM search_address) {
  auto* search = reinterpret_cast<BoxSearch*>(search_address);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t window_class[16] = {};
  GetClassNameW(window, window_class, 16);
  if (owner != search->process_id || std::wstring(window_class) != L"#32770") return TRUE;
  if (!IsWindowVisible(window) || GetWindowTextLengthW(window) == 0) return TRUE;  // being made
  search->box = window;
  return FALSE;
}

class WarningBoxTest : public CloseRequestTest {
 protected:
  // STATUS too large for redodo to shrink, and the program started on it.
  void StartOnAnOversizedStatus() {
    std::string status = "Redodo path=" + platform::DrivePathOf(QEL_REDODO_PATH) +
                         "\r\nRedodo running=No\r\nLocal ID=7\r\n";
    for (int i = 0; status.size() < 52000; ++i) {
      status += "Entry" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
    }
    drive_.Write(kStatus, status);
    Start();
  }
  // The warning box shows only when the guard may start the repair program, which it does
  // only when no other user can change it: a build folder below a folder every user may write
  // (a clone below /tmp, seen from Windows under Wine) holds none. "" when trusted.
  static std::string WhyRedodoIsUntrusted() {
    const qel::Status trusted = platform::CheckTrusted(platform::DrivePathOf(QEL_REDODO_PATH));
    return trusted ? "" : trusted.failure().Text();
  }
  // The program's message box, with its title; fails the test when none shows in time.
  HWND WaitForBox() {
    BoxSearch search{0, nullptr};
    WaitFor("the warning box", [&] {
      search = BoxSearch{static_cast<DWORD>(ProgramId()), nullptr};
      EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
      return search.box != nullptr;
    });
    return search.box;
  }
};

TEST_F(WarningBoxTest, ACloseRequestWhileTheBoxWaitsEndsTheProgram) {
  if (const std::string why = WhyRedodoIsUntrusted(); !why.empty()) {
    GTEST_SKIP() << "the built repair program cannot be trusted from this build folder: " << why;
  }
  StartOnAnOversizedStatus();
  HWND box = WaitForBox();
  ASSERT_NE(box, nullptr);
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_STREQ(title, L"QEL STATUS subsystem");
  const auto took = TimedClose();  // WM_CLOSE to the program's window, not to the box
  EXPECT_LT(took, seconds(5));
  EXPECT_EQ(Running(), "No");
}

TEST_F(WarningBoxTest, AfterOkACloseRequestEndsTheRepairWaitAtOnce) {
  if (const std::string why = WhyRedodoIsUntrusted(); !why.empty()) {
    GTEST_SKIP() << "the built repair program cannot be trusted from this build folder: " << why;
  }
  StartOnAnOversizedStatus();
  HWND box = WaitForBox();
  ASSERT_NE(box, nullptr);
  PostMessageW(box, WM_COMMAND, IDOK, 0);  // a person presses OK
  // Redodo ran (at least two seconds), could not shrink STATUS and marked itself stopped.
  WaitFor("redodo to finish", [&] {
    return ValueIn(Status(), "Redodo last login date").has_value() &&
           ValueIn(Status(), "Redodo running") == "No";
  });
  std::this_thread::sleep_for(milliseconds(500));
  const auto took = TimedClose();
  EXPECT_LT(took, seconds(5));
  EXPECT_EQ(Running(), "No");
  EXPECT_THAT(Output(), HasSubstr("Repair wait ended by a close request."));
}

}  // namespace
}  // namespace qel::hardening
