#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/scratch.h"
#include "support/wait.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;

// Programs are copies of the helper, which writes "<its file name>.marker" into the folder
// named by QEL_TEST_MARKER_DIR.
class StartProgramTest : public ::testing::Test {
 protected:
  StartProgramTest() {
    fs::create_directories(Markers());
    drive_.SetEnv("QEL_TEST_MARKER_DIR", Markers());
  }
  std::string Markers() const { return drive_.c_root() + "/markers"; }
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  void InstallHelper(const std::string& drive_path) const {
    fs::create_directories(fs::path(Host(drive_path)).parent_path());
    fs::copy_file(QEL_TEST_HELPER, Host(drive_path));
  }
  // The marker a started program with this file name wrote; "" when none came in time.
  std::string WaitForMarker(const std::string& name) const {
    const std::string path = Markers() + "/" + name + ".marker";
    if (!testing::WaitFor([&] { return fs::exists(path); })) return "";
    return drive_.Read("C:\\markers\\" + name + ".marker");
  }
  bool MarkerExists(const std::string& name) const {
    return fs::exists(Markers() + "/" + name + ".marker");
  }
  testing::ScratchDrive drive_;
};

TEST_F(StartProgramTest, StartsAPathWithBlanksDetachedAndWithoutOurDescriptors) {
  InstallHelper("C:\\Program Files\\Test App\\helper prog");
  InstallHelper("C:\\Program");  // what a split at the first blank would start
  // A descriptor opened without close-on-exec must not reach the program either.
  const int leaky = open(Host("C:\\Program").c_str(), O_RDONLY);
  ASSERT_GE(leaky, 0);

  ASSERT_TRUE(StartProgram("c:\\program files\\TEST APP\\helper prog", 6));
  close(leaky);
  const std::string marker = WaitForMarker("helper prog");
  const std::string our_session = "session=" + std::to_string(getsid(0)) + "\n";
  EXPECT_EQ(marker.substr(0, 8), "style=6\n");
  EXPECT_NE(marker.find("\nsession="), std::string::npos);
  EXPECT_EQ(marker.find(our_session), std::string::npos);  // a session of its own
  EXPECT_NE(marker.find("\nstdio_null=1\nextra_fds=\nargc=1\n"), std::string::npos);
  EXPECT_FALSE(MarkerExists("Program"));
  // The call left no child of ours behind, running or as a zombie.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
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
    fs::remove(Markers() + "/" + c.marker + ".marker");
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
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace qel::platform
