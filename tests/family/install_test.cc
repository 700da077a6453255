// The install into a scratch prefix and its removal: the removal takes everything the install
// put there, the link bin/qel-project-manager included, and keeps the databanks the program
// made in its folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/databank_file.h"
#include "support/scratch.h"

#ifndef QEL_BUILD_DIR
#error "QEL_BUILD_DIR must name the build folder"
#endif

namespace qel::family {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using ::testing::HasSubstr;

// Everything under folder (files, links and folders), relative to it, sorted.
std::vector<std::string> Tree(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The install writes the build folder's install_manifest.txt, which is a person's own: it is
// put back as it was.
class KeptFile {
 public:
  explicit KeptFile(fs::path path) : path_(std::move(path)) {
    if (fs::exists(path_)) bytes_ = testing::ReadFileBytes(path_.string());
  }
  ~KeptFile() {
    std::error_code ec;
    if (bytes_) {
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << *bytes_;
    } else {
      fs::remove(path_, ec);
    }
  }

 private:
  fs::path path_;
  std::optional<std::string> bytes_;
};

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : prefix_(fs::path(drive_.c_root()).parent_path() / "prefix") {}

  ChildProcess::Result Install() {
    return ChildProcess::Run(
        {.program = QEL_CMAKE, .args = {"--install", QEL_BUILD_DIR, "--prefix", prefix_.string()}},
        std::chrono::seconds(120));
  }

  testing::ScratchDrive drive_;
  KeptFile manifest_{fs::path(QEL_BUILD_DIR) / "install_manifest.txt"};
  fs::path prefix_;
};

TEST_F(InstallTest, UninstallRemovesEverythingOfTheInstall) {
  const ChildProcess::Result installed = Install();
  ASSERT_TRUE(installed.succeeded()) << installed;
  EXPECT_EQ(Tree(prefix_), (std::vector<std::string>{
                               "bin",
                               "bin/qel-databank",
                               "bin/qel-project-manager",
                               "bin/redodo",
                               "lib",
                               "lib/qel-project-manager",
                               "lib/qel-project-manager/qel-project-manager",
                               "share",
                               "share/applications",
                               "share/applications/qel-project-manager.desktop",
                               "share/bash-completion",
                               "share/bash-completion/completions",
                               "share/bash-completion/completions/qel-databank",
                               "share/bash-completion/completions/qel-project-manager",
                               "share/bash-completion/completions/redodo",
                               "share/icons",
                               "share/icons/hicolor",
                               "share/icons/hicolor/scalable",
                               "share/icons/hicolor/scalable/apps",
                               "share/icons/hicolor/scalable/apps/qel-project-manager.svg",
                               "share/man",
                               "share/man/man1",
                               "share/man/man1/qel-databank.1",
                               "share/man/man1/qel-project-manager.1",
                               "share/man/man1/redodo.1",
                               "share/qel-project-manager",
                               "share/qel-project-manager/installed-files.txt",
                               "share/qel-project-manager/uninstall.cmake",
                           }));
  // The link leads to the program, and both lists name it.
  EXPECT_EQ(fs::read_symlink(prefix_ / "bin/qel-project-manager"),
            "../lib/qel-project-manager/qel-project-manager");
  EXPECT_TRUE(fs::is_regular_file(prefix_ / "bin/qel-project-manager"));
  EXPECT_THAT(
      testing::ReadFileBytes((prefix_ / "share/qel-project-manager/installed-files.txt").string()),
      HasSubstr("bin/qel-project-manager\n"));
  EXPECT_THAT(testing::ReadFileBytes((fs::path(QEL_BUILD_DIR) / "install_manifest.txt").string()),
              HasSubstr((prefix_ / "bin/qel-project-manager").string()));

  // make uninstall, as the README says.
  const ChildProcess::Result removed = ChildProcess::Run(
      {.program = QEL_MAKE,
       .args = {"-s", "-C", QEL_SOURCE_DIR, "uninstall", "PREFIX=" + prefix_.string()}},
      std::chrono::seconds(60));
  EXPECT_TRUE(removed.succeeded()) << removed;
  EXPECT_EQ(Tree(prefix_), std::vector<std::string>{});
}

// After the program has run, its folder holds its databanks: they stay (and the removal says
// so); the rest goes. The script needs no build folder.
TEST_F(InstallTest, DatabanksTheProgramMadeStay) {
  ASSERT_TRUE(Install().succeeded());
  std::ofstream(prefix_ / "lib/qel-project-manager/Databank.loc") << "INTERNAL FLAG=EXISTS!\r\n";
  const ChildProcess::Result removed = ChildProcess::Run(
      {.program = QEL_CMAKE,
       .args = {"-P", (prefix_ / "share/qel-project-manager/uninstall.cmake").string()},
       .cwd = "/"},
      std::chrono::seconds(60));
  EXPECT_TRUE(removed.succeeded()) << removed;
  EXPECT_THAT(removed.out, HasSubstr("Kept: " + (prefix_ / "lib/qel-project-manager").string()));
  EXPECT_EQ(Tree(prefix_), (std::vector<std::string>{"lib", "lib/qel-project-manager",
                                                     "lib/qel-project-manager/Databank.loc"}));
}

}  // namespace
}  // namespace qel::family
