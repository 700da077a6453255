// The real program asked to close while it waits, for the tests of both systems
// (close_requests_test.cc) and of one (posix/close_requests_test.cc): a program fixture whose
// STATUS is C:\Apps\PM\STATUS, and a helper process that holds a lock until its stdin ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/databank_file.h"
#include "support/program_fixture.h"

namespace qel::hardening {

inline constexpr const char* kStatus = "C:\\Apps\\PM\\STATUS";

// Starts a child mode with its stdin open, and waits until it says "locked".
std::unique_ptr<testing::ChildProcess> StartHolder(testing::ChildProcess::Launch launch);

class CloseRequestTest : public qel::testing::ProgramFixture {
 protected:
  CloseRequestTest() : ProgramFixture(QEL_PROGRAM_PATH) {
    drive_.Write("C:\\FileLoc",
                 "Temporary path=C:\\Apps\\PM\r\nSTATUS=" + std::string(kStatus) + "\r\n");
  }

  std::string Running() const { return testing::ValueIn(Status(), "Project running").value_or(""); }

  // Asks the program to close (SIGTERM; on Windows WM_CLOSE) and says how long it took to
  // end; it must end on its own, with status 0.
  std::chrono::steady_clock::duration TimedClose() {
    const auto start = std::chrono::steady_clock::now();
    const testing::ChildProcess::Result r = Stop(SIGTERM);
    EXPECT_EQ(r.code, 0) << r;
    return std::chrono::steady_clock::now() - start;
  }
};

}  // namespace qel::hardening
