// StartProgram on Windows: CreateProcessW with the recorded path as the program, window style 6
// as SW_SHOWMINNOACTIVE, no handle of ours inherited (standard handles included), and never a
// command interpreter.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "start_program_fixture.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

TEST_F(StartProgramTest, StyleSixShowsMinimizedWithoutFocusAndNothingOfOursIsInherited) {
  InstallHelper("C:\\Apps\\Shown\\Shown.exe");
  // A handle of ours that any started program could inherit.
  drive_.Write("C:\\inheritable-probe", "x");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring probe = fs::path(Host("C:\\inheritable-probe")).wstring();
  const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  drive_.SetEnv("QEL_TEST_INHERITABLE_HANDLE",
                std::to_string(reinterpret_cast<std::uintptr_t>(handle)));

  ASSERT_TRUE(StartProgram("C:\\Apps\\Shown\\Shown.EXE", 6));
  const std::string marker = WaitForMarker("Shown.exe");
  CloseHandle(handle);
  EXPECT_EQ(marker, "style=6\nshow=" + std::to_string(SW_SHOWMINNOACTIVE) +
                        "\nstd_handles=none\ninherited=0\nargc=1\n");
}

TEST_F(StartProgramTest, OtherStylesAreTheirShowStates) {
  InstallHelper("C:\\Apps\\Styles\\Styles.exe");
  const struct {
    int style;
    int show;
  } cases[] = {{1, SW_SHOWNORMAL}, {2, SW_SHOWMINIMIZED}, {3, SW_SHOWMAXIMIZED},
               {4, SW_SHOWNOACTIVATE}, {0, SW_HIDE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    fs::remove(MarkerPath("Styles.exe"));
    ASSERT_TRUE(StartProgram("C:\\Apps\\Styles\\Styles.exe", c.style));
    const std::string marker = WaitForMarker("Styles.exe");
    EXPECT_NE(marker.find("\nshow=" + std::to_string(c.show) + "\n"), std::string::npos)
        << "[" << marker << "]";
  }
}

// A batch file would run in the command interpreter, which is never used to start a program.
TEST_F(StartProgramTest, BatchFilesAreNeverStarted) {
  for (const char* name : {"C:\\Apps\\run.bat", "C:\\Apps\\run.CMD"}) {
    SCOPED_TRACE(name);
    drive_.Write(name, "echo started > \"%QEL_TEST_MARKER_DIR%\\batch.marker\"\r\n");
    const Status started = StartProgram(name, 6);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.kind(), FailureKind::kAccess);
  }
  EXPECT_FALSE(MarkerExists("batch"));
}

}  // namespace
}  // namespace qel::platform
