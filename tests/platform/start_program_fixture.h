// What the tests of StartProgram share: copies of the helper program (posix/test_helper.cc,
// win32/test_helper.cc), which write "<their file name>.marker" into the folder named by
// QEL_TEST_MARKER_DIR, beginning with "style=<QEL_WINDOW_STYLE>" and then what each system
// tells about how they were started.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace qel::platform {

class StartProgramTest : public ::testing::Test {
 protected:
  StartProgramTest() {
    std::filesystem::create_directories(Markers());
    drive_.SetEnv("QEL_TEST_MARKER_DIR", Markers());
  }
  std::string Markers() const { return drive_.Host("C:\\markers"); }
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  void InstallHelper(const std::string& drive_path) const {
    std::filesystem::create_directories(std::filesystem::path(Host(drive_path)).parent_path());
    std::filesystem::copy_file(testing::BuiltProgram(QEL_TEST_HELPER), Host(drive_path));
  }
  std::string MarkerPath(const std::string& name) const {
    return (std::filesystem::path(Markers()) / (name + ".marker")).string();
  }
  // The marker a started program with this file name wrote; "" when none came in time.
  std::string WaitForMarker(const std::string& name) const {
    const std::string path = MarkerPath(name);
    if (!testing::WaitFor([&] { return std::filesystem::exists(path); })) return "";
    return drive_.Read("C:\\markers\\" + name + ".marker");
  }
  bool MarkerExists(const std::string& name) const {
    return std::filesystem::exists(MarkerPath(name));
  }
  testing::ScratchDrive drive_;
};

}  // namespace qel::platform
