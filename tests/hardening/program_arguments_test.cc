// What a person meets at the command line of each program: --help and --version print and
// end, an unknown argument is refused with exit status 2, and none of them touches a file,
// a databank or a drive. Run as real processes from a scratch drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_fixture.h"
#include "support/scratch.h"

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

enum class Program { kManager, kRedodo, kTool };

struct ArgumentCase {
  Program program;
  std::vector<std::string> args;
  int code;
  std::string out;  // what stdout begins with ("" when nothing is printed there)
  std::string err;  // what stderr holds ("" for nothing at all)
};

std::string NameOf(Program program) {
  switch (program) {
    case Program::kManager:
      return "qel-project-manager";
    case Program::kRedodo:
      return "redodo";
    case Program::kTool:
      return "qel-databank";
  }
  return "";
}

// Every name under a folder, with its size, in a stable order.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) name += " " + std::to_string(entry.file_size());
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ProgramArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {
 protected:
  ProgramArgumentsTest() {
    root_ = fs::path(drive_.c_root()).parent_path().string();
    testing::PlaceProgram(QEL_PROGRAM_PATH, drive_.Host("C:\\Apps\\PM\\qel-project-manager"));
    testing::PlaceProgram(QEL_REDODO_PATH, drive_.Host("C:\\Apps\\Redodo\\redodo"));
    testing::PlaceProgram(QEL_DATABANK_BIN, drive_.Host("C:\\Apps\\Tool\\qel-databank"));
    for (const char* folder : {"work", "xdg", "home", "runtime"}) {
      fs::create_directories(root_ + "/" + folder);
    }
    fs::permissions(root_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  std::string HostProgram(Program program) const {
    switch (program) {
      case Program::kManager:
        return drive_.Host("C:\\Apps\\PM\\qel-project-manager");
      case Program::kRedodo:
        return drive_.Host("C:\\Apps\\Redodo\\redodo");
      case Program::kTool:
        return drive_.Host("C:\\Apps\\Tool\\qel-databank");
    }
    return "";
  }

  // Runs the program as placed; drive C: is the scratch drive, or (without_drive_c) the
  // per-user default under XDG_DATA_HOME, which must then not even be created.
  testing::ChildProcess::Result Run(const ArgumentCase& c, bool without_drive_c) {
    testing::ChildProcess::Launch launch{.program = HostProgram(c.program), .args = c.args};
    launch.cwd = root_ + "/work";
    launch.env = {{"DISPLAY", std::nullopt},
                  {"WAYLAND_DISPLAY", std::nullopt},
                  {"QT_QPA_PLATFORM", std::nullopt},
                  {"XDG_RUNTIME_DIR", root_ + "/runtime"},
                  {"XDG_DATA_HOME", root_ + "/xdg"},
                  {"HOME", root_ + "/home"},
                  {"QEL_LOG", "all"}};
    if (without_drive_c) launch.env["QEL_DRIVE_C"] = std::nullopt;
    // A program that runs instead of answering never ends by itself: the deadline ends it.
    return testing::ChildProcess::Run(launch, std::chrono::seconds(20));
  }

  testing::ScratchDrive drive_;
  std::string root_;
};

TEST_P(ProgramArgumentsTest, AnswersAndTouchesNothing) {
  const ArgumentCase& c = GetParam();
  for (const bool without_drive_c : {false, true}) {
    SCOPED_TRACE(without_drive_c ? "drive C: by default" : "drive C: in the scratch folder");
    const std::vector<std::string> before = Tree(root_);
    const testing::ChildProcess::Result r = Run(c, without_drive_c);
    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.code, c.code) << r;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << r;
    } else {
      EXPECT_THAT(r.out, StartsWith(c.out)) << r;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << r;
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err)) << r;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r;
    }
    // No C:\FileLoc, no locator, no STATUS, no log, no drive folder: nothing at all.
    EXPECT_EQ(Tree(root_), before);
    EXPECT_THAT(Tree(root_ + "/xdg"), IsEmpty());
  }
}

std::vector<ArgumentCase> Cases() {
  std::vector<ArgumentCase> cases;
  for (Program p : {Program::kManager, Program::kRedodo, Program::kTool}) {
    const std::string name = NameOf(p);
    cases.push_back({p, {"--help"}, 0, "Usage: " + name, ""});
    cases.push_back({p, {"-h"}, 0, "Usage: " + name, ""});
    cases.push_back({p, {"--version"}, 0, name + " (QEL Project Manager v100) ", ""});
    cases.push_back({p, {"--frobnicate"}, 2, "", "unknown"});
  }
  for (Program p : {Program::kManager, Program::kRedodo}) {
    cases.push_back({p, {"status"}, 2, "", "unknown argument \"status\""});
    cases.push_back({p, {"-platform", "offscreen"}, 2, "", "unknown argument \"-platform\""});
    cases.push_back({p, {""}, 2, "", "unknown argument"});
  }
  cases.push_back({Program::kTool, {"status", "--help"}, 0, "Usage: qel-databank", ""});
  cases.push_back({Program::kTool, {"edit", "--help"}, 0, "Usage: qel-databank", ""});
  cases.push_back({Program::kTool, {"frobnicate"}, 2, "", "unknown command"});
  cases.push_back({Program::kTool, {"set", "STATUS", "k", "-v"}, 2, "", "unknown option"});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<ArgumentCase>& info) {
  std::string name = NameOf(info.param.program) + "_";
  for (const std::string& arg : info.param.args) name += arg + "_";
  std::string clean;
  for (char ch : name) clean += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return clean + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramArgumentsTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace qel::hardening
