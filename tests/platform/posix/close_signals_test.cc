// Close requests on Linux: SIGINT, SIGTERM and SIGHUP.
#include "platform/posix/close_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "platform/close_requests.h"
#include "platform/ui.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace qel::platform {
namespace {

using std::chrono::seconds;
using testing::ChildModeLaunch;
using testing::ChildProcess;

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
  ChildProcess child(ChildModeLaunch("RunUntilClosed"));
  ASSERT_TRUE(child.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "waiting\n"; }, seconds(10)))
      << child.Kill();
  ASSERT_TRUE(child.Signal(SIGTERM));
  const ChildProcess::Result closed = child.Wait(seconds(10));
  EXPECT_EQ(closed.code, 0) << closed;
}

TEST(CloseSignalTest, WithoutAHandlerACloseRequestEndsTheProcess) {
  const ChildProcess::Result r =
      ChildProcess::Run(ChildModeLaunch("CloseRequestWithoutHandler"), seconds(10));
  EXPECT_EQ(r.code, 0) << r;
}

}  // namespace
}  // namespace qel::platform
