// StartProgram on Linux: the program runs in a session of its own, its standard streams on
// /dev/null, with no descriptor of ours, and leaves no child of ours behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "start_program_fixture.h"

namespace qel::platform {
namespace {

TEST_F(StartProgramTest, StartsDetachedAndWithoutOurDescriptors) {
  InstallHelper("C:\\Program Files\\Test App\\helper prog");
  // A descriptor opened without close-on-exec must not reach the program either.
  const int leaky = open(Host("C:\\Program Files\\Test App\\helper prog").c_str(), O_RDONLY);
  ASSERT_GE(leaky, 0);

  ASSERT_TRUE(StartProgram("c:\\program files\\TEST APP\\helper prog", 6));
  close(leaky);
  const std::string marker = WaitForMarker("helper prog");
  const std::string our_session = "session=" + std::to_string(getsid(0)) + "\n";
  EXPECT_EQ(marker.substr(0, 8), "style=6\n");
  EXPECT_NE(marker.find("\nsession="), std::string::npos);
  EXPECT_EQ(marker.find(our_session), std::string::npos);  // a session of its own
  EXPECT_NE(marker.find("\nstdio_null=1\nextra_fds=\nargc=1\n"), std::string::npos);
  // The call left no child of ours behind, running or as a zombie.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartProgramTest, WhatCannotBeStartedLeavesNoChildBehind) {
  drive_.Write("C:\\Apps\\script", "touch \"$QEL_TEST_MARKER_DIR/script.marker\"\n");
  for (const char* program : {"C:\\Apps\\Missing", "C:\\Apps\\script"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(StartProgram(program, 6));
  }
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qel::platform
