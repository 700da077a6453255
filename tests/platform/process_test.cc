// StartProgram on both systems; how each system starts the program (its session and
// descriptors on Linux, its show state and handles on Windows) is tested in its own folder.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "start_program_fixture.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

TEST_F(StartProgramTest, StartsAPathWithBlanksAsOneProgram) {
  InstallHelper("C:\\Program Files\\Test App\\helper prog");
  InstallHelper("C:\\Program");  // what a split at the first blank would start

  ASSERT_TRUE(StartProgram("c:\\program files\\TEST APP\\helper prog", 6));
  const std::string marker = WaitForMarker("helper prog");
  EXPECT_EQ(marker.substr(0, 8), "style=6\n");
  EXPECT_NE(marker.find("\nargc=1\n"), std::string::npos) << marker;
  EXPECT_FALSE(MarkerExists("Program"));
}

TEST_F(StartProgramTest, OverridesAnInheritedWindowStyle) {
  drive_.SetEnv("QEL_WINDOW_STYLE", "1");
  InstallHelper("C:\\Apps\\styled");
  ASSERT_TRUE(StartProgram("C:\\Apps\\styled", 6));
  EXPECT_EQ(WaitForMarker("styled").substr(0, 8), "style=6\n");
}

TEST_F(StartProgramTest, FallsBackToThePathWithoutExe) {
  InstallHelper("C:\\Apps\\Redodo\\Redodo");
  InstallHelper("C:\\Apps\\Both\\Both.EXE");
  InstallHelper("C:\\Apps\\Both\\Both");
  const struct {
    const char* program;
    const char* marker;
  } cases[] = {
      {"C:\\Apps\\Redodo\\Redodo.EXE", "Redodo"},
      {"C:\\Apps\\Redodo\\Redodo.exe", "Redodo"},
      {"C:\\Apps\\Both\\Both.EXE", "Both.EXE"},  // the name as given wins when it exists
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove(MarkerPath(c.marker));
    ASSERT_TRUE(StartProgram(c.program, 6));
    EXPECT_NE(WaitForMarker(c.marker), "");
  }
}

TEST_F(StartProgramTest, ReportsWhatCannotBeStarted) {
  drive_.Write("C:\\Apps\\NotExecutable",
               "\x7f"
               "ELF");
  fs::permissions(Host("C:\\Apps\\NotExecutable"), fs::perms::owner_read);
  // A script without an interpreter line: never handed to a shell.
  drive_.Write("C:\\Apps\\script", "touch \"$QEL_TEST_MARKER_DIR/script.marker\"\n");
  fs::permissions(Host("C:\\Apps\\script"), fs::perms::owner_all);
  fs::create_directories(Host("C:\\Apps\\Folder"));

  for (const char* program :
       {"C:\\Apps\\Missing", "C:\\Apps\\Missing.EXE", "C:\\Apps\\NotExecutable", "C:\\Apps\\script",
        "C:\\Apps\\Folder", "Q:\\Apps\\x", ""}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(StartProgram(program, 6));
  }
  EXPECT_FALSE(MarkerExists("script"));
}

}  // namespace
}  // namespace qel::platform
