#include "platform/ui.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/close_requests.h"
#include "platform/files.h"
#include "platform/posix/close_signals.h"
#include "support/child_mode.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::ChildModeSpec;
using testing::ChildProcess;

TEST(ListDirectoryFormTest, DropsTheTrailingSeparatorExceptAtADriveRoot) {
  const struct {
    const char* dir;
    const char* form;
  } cases[] = {
      {"C:\\Apps\\Redodo\\", "C:\\Apps\\Redodo"},
      {"C:\\Apps\\Redodo", "C:\\Apps\\Redodo"},
      {"C:\\Apps\\\\", "C:\\Apps"},
      {"C:\\", "C:\\"},
      {"C:", "C:\\"},
      {"\\", "\\"},
      {"Apps\\", "Apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(ListDirectoryForm(c.dir), c.form);
  }
}

// The file list shows what the scan listed; a folder that cannot be listed is never shown,
// so the list keeps what it had.
TEST(HeadlessUiTest, FileListShowsTheListedNamesAndKeepsThemWhenListingFails) {
  testing::ScratchDrive drive;
  drive.Write("C:\\Apps\\Redodo\\Redodo.EXE", "x");
  drive.Write("C:\\Apps\\Redodo\\a.dat", "x");
  drive.Write("C:\\Apps\\Redodo\\.hidden", "x");
  fs::create_directories(drive.Host("C:\\Apps\\Redodo\\Sub"));

  HeadlessUi ui;
  EXPECT_TRUE(ui.file_list().names().empty());
  auto listed = ListFiles("C:\\Apps\\Redodo\\");
  ASSERT_TRUE(listed);
  ui.ShowFileList("C:\\Apps\\Redodo\\", *listed);
  EXPECT_EQ(ui.file_list().directory(), "C:\\Apps\\Redodo");
  EXPECT_EQ(ui.file_list().names(), (std::vector<std::string>{"a.dat", "Redodo.EXE"}));

  for (const char* dir : {"C:\\Apps\\Gone\\", "C:\\Apps\\Redodo\\a.dat", "Q:\\"}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(ListFiles(dir));
    EXPECT_EQ(ui.file_list().directory(), "C:\\Apps\\Redodo");
    EXPECT_EQ(ui.file_list().names().size(), 2u);
  }

  listed = ListFiles("C:\\");
  ASSERT_TRUE(listed);
  ui.ShowFileList("C:\\", *listed);
  EXPECT_EQ(ui.file_list().directory(), "C:\\");
  EXPECT_EQ(ui.file_list().names().size(), 0u);
}

TEST(HeadlessUiTest, WarningGoesToStandardError) {
  HeadlessUi ui;
  ::testing::internal::CaptureStderr();
  ui.ShowWarning("QEL Project Manager", "STATUS databank is too large");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "QEL Project Manager: STATUS databank is too large\n");
}

TEST(HeadlessUiTest, CurrentUiIsHeadlessUntilReplaced) {
  HeadlessUi mine;
  UserInterface& standard = CurrentUi();
  EXPECT_NE(dynamic_cast<HeadlessUi*>(&standard), nullptr);
  SetCurrentUi(&mine);
  EXPECT_EQ(&CurrentUi(), &mine);
  SetCurrentUi(nullptr);
  EXPECT_EQ(&CurrentUi(), &standard);
}

TEST(CloseSignalTest, ASignalReachesTheCloseHandlerAtTheNextProcessEvents) {
  InstallCloseSignals();
  ASSERT_GE(posix::CloseSignalDescriptor(), 0);
  HeadlessUi ui;
  int closes = 0;
  int expected = 0;
  ui.SetCloseHandler([&] { ++closes; });

  ui.ProcessEvents();
  EXPECT_EQ(closes, 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ASSERT_EQ(raise(sig), 0);
    EXPECT_TRUE(CloseRequested());
    EXPECT_EQ(closes, expected);  // nothing runs inside the signal handler
    ui.ProcessEvents();
    EXPECT_EQ(closes, ++expected);
    EXPECT_FALSE(CloseRequested());
    ui.ProcessEvents();
  }
  EXPECT_EQ(closes, 3);
}

// A headless window waiting in RunUntilClosed, whose close handler ends the process. It says
// "waiting" on stdout first.
QEL_CHILD_MODE(RunUntilClosed) {
  InstallCloseSignals();
  HeadlessUi ui;
  ui.SetCloseHandler([&] { ui.EndProcess(); });
  std::printf("waiting\n");
  std::fflush(stdout);
  ui.RunUntilClosed();
  return 3;  // not reached: the handler ends the process
}

// A close request with no close handler set.
QEL_CHILD_MODE(CloseRequestWithoutHandler) {
  InstallCloseSignals();
  HeadlessUi ui;
  raise(SIGHUP);
  ui.ProcessEvents();
  return 3;
}

TEST(CloseSignalTest, RunUntilClosedWakesOnASignal) {
  ChildProcess child(ChildModeSpec("RunUntilClosed"));
  ASSERT_TRUE(child.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "waiting\n"; }, seconds(10)))
      << child.Kill();
  ASSERT_TRUE(child.Signal(SIGTERM));
  const ChildProcess::Result closed = child.Wait(seconds(10));
  EXPECT_EQ(closed.code, 0) << closed;
}

TEST(CloseSignalTest, WithoutAHandlerACloseRequestEndsTheProcess) {
  const ChildProcess::Result r =
      ChildProcess::Run(ChildModeSpec("CloseRequestWithoutHandler"), seconds(10));
  EXPECT_EQ(r.code, 0) << r;
}

}  // namespace
}  // namespace qel::platform
