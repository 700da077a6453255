// The family's programs together on a fresh drive C: the first runs in every order end with
// one STATUS that all three see; a temporary folder that is gone, relative folders, a STATUS
// that cannot be read; a display that cannot be reached; the registry reached from the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "family/family.h"
#include "platform/drive_path.h"
#include "support/databank_file.h"

namespace qel::family {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::ValueIn;

// ---- First runs

enum class Step { kProgram, kToolStatus, kRedodo };

struct FirstRunCase {
  const char* name;
  std::vector<Step> order;
};
void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class FirstRunTest : public FamilyTest, public ::testing::WithParamInterface<FirstRunCase> {
 protected:
  FirstRunTest() { fs::remove(drive_.Host("C:\\FileLoc")); }

  // The program's start and close; what it said.
  std::string RunProgram() {
    Start();
    WaitFor("Project registered in " + std::string(kUserStatus),
            [&] { return ValueIn(drive_.Read(kUserStatus), "Project running") == "Yes"; });
    Close();
    return Output();
  }

  // The line of the start that made C:\FileLoc.
  std::string FirstStartLine(const std::string& program, const std::string& folder) const {
    return program + ": first start: drive C: is " + drive_.c_root() + ", STATUS is " +
           drive_.Host(kUserStatus) + ", the program folder is " + drive_.Host(folder) + "\n";
  }
};

// Whichever program runs first, STATUS lands in the user's own temporary folder C:\Temp (made
// for the user alone), and every later program finds it there: no second STATUS appears in
// the folder of the program, of the tool or of the current folder.
TEST_P(FirstRunTest, OneStatusInTheUsersOwnFolderSeenByAllThree) {
  const std::vector<Step>& order = GetParam().order;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool first = i == 0;
    switch (order[i]) {
      case Step::kProgram: {
        const std::string said = RunProgram();
        EXPECT_EQ(said, first ? FirstStartLine("qel-project-manager", "C:\\Apps\\PM") : "");
        break;
      }
      case Step::kToolStatus: {
        const Result r = RunTool({"status"});
        if (first) {
          // Nothing registered yet: not found, and where it would be.
          EXPECT_EQ(r.code, 1) << r;
          EXPECT_THAT(r.err, HasSubstr(drive_.Host(kUserStatus))) << r;
        } else {
          EXPECT_EQ(r.code, 0) << r;
          EXPECT_EQ(r.err, "") << r;
        }
        break;
      }
      case Step::kRedodo: {
        const Result r = RunRedodo();
        EXPECT_EQ(r.code, 0) << r;
        EXPECT_EQ(r.err, first ? FirstStartLine("redodo", kTools) : "") << r;
        break;
      }
    }
  }

  EXPECT_EQ(StatusFiles(), std::vector<std::string>{drive_.Host(kUserStatus)});
  EXPECT_EQ(fs::status(drive_.Host("C:\\Temp")).permissions() & fs::perms::all,
            fs::perms::owner_all);
  const std::string root = drive_.Read("C:\\FileLoc");
  EXPECT_EQ(ValueIn(root, "Temporary path"), "C:\\Temp");
  EXPECT_EQ(ValueIn(root, "STATUS"), kUserStatus);

  // The tool sees both registrations, and says where STATUS is.
  const Result status = RunTool({"status"});
  EXPECT_EQ(status.code, 0) << status;
  EXPECT_THAT(status.out, HasSubstr("\nProject  No "));
  EXPECT_THAT(status.out, HasSubstr("\nRedodo   No       C:\\Apps\\Tools\\redodo.EXE"));
  const Result where = RunTool({"status", "--path"});
  EXPECT_EQ(where.out, std::string(kUserStatus) + "\n" + drive_.Host(kUserStatus) + "\n");

  // The program sees Redodo's registration: its scan records the tools' folder (anew, when
  // an earlier start did it already).
  std::filesystem::remove(drive_.Host("C:\\Apps\\PM\\Redodo"));
  Start();
  WaitFor("the files of Redodo recorded", [&] {
    return ValueIn(Records("Redodo"), "Run path") == "qel:///C:\\Apps\\Tools\\redodo.EXE";
  });
  Close();
  EXPECT_EQ(StatusFiles(), std::vector<std::string>{drive_.Host(kUserStatus)});
}

INSTANTIATE_TEST_SUITE_P(
    Family, FirstRunTest,
    ::testing::Values(
        FirstRunCase{"ProgramFirst", {Step::kProgram, Step::kToolStatus, Step::kRedodo}},
        FirstRunCase{"ToolStatusFirst", {Step::kToolStatus, Step::kProgram, Step::kRedodo}},
        FirstRunCase{"RedodoFirst", {Step::kRedodo, Step::kToolStatus, Step::kProgram}}),
    [](const ::testing::TestParamInfo<FirstRunCase>& info) { return info.param.name; });

// ---- A temporary folder that is gone

// The folder recorded in C:\FileLoc is gone (a moved or deleted build folder): one line names
// it with its host path and the ways to mend it; redodo ends with a failure, touching nothing;
// the program says it and runs on; the tool names where STATUS was looked for.
TEST_F(FamilyTest, RecordedFolderThatIsGoneIsSaidInOneLine) {
  const std::string root = "Temporary path=C:\\Gone\r\nSTATUS=C:\\Gone\\STATUS\r\n";
  drive_.Write("C:\\FileLoc", root);
  const std::string line = "the family's temporary folder C:\\Gone (" + drive_.Host("C:\\Gone") +
                           "), recorded in C:\\FileLoc, does not exist: create it, or set QEL to "
                           "another folder and remove the entries \"Temporary path\" and "
                           "\"STATUS\" of C:\\FileLoc (" +
                           drive_.Host("C:\\FileLoc") + "), or edit them\n";

  const Result redodo = RunRedodo();
  EXPECT_NE(redodo.code, 0) << redodo;
  EXPECT_EQ(redodo.err, "redodo: " + line);
  EXPECT_EQ(drive_.Read("C:\\FileLoc"), root);
  EXPECT_FALSE(drive_.Exists("C:\\Gone"));

  Start();
  WaitForOutput(line);
  Close();
  EXPECT_THAT(Output(), HasSubstr("qel-project-manager: " + line));

  const Result tool = RunTool({"status"});
  EXPECT_EQ(tool.code, 1) << tool;
  EXPECT_THAT(tool.err, HasSubstr(drive_.Host("C:\\Gone\\STATUS")));
}

// ---- Relative folders

// A relative "Temporary path" and "STATUS" in C:\FileLoc would give each program a registry of
// its own (each resolves them against its own folder): each is said in one line and replaced
// by the default, so redodo (in C:\Apps\Tools) and the program (in C:\Apps\PM) share one STATUS.
TEST_F(FamilyTest, RelativeValuesRecordedAreReplacedByTheDefault) {
  drive_.Write("C:\\FileLoc", "Temporary path=tmp\r\nSTATUS=tmp\\STATUS\r\n");
  const Result redodo = RunRedodo();
  EXPECT_EQ(redodo.code, 0) << redodo;
  EXPECT_THAT(redodo.err, HasSubstr("redodo: the temporary folder \"tmp\" recorded in "
                                    "C:\\FileLoc is relative, so each program would use one of "
                                    "its own: replaced by C:\\Temp ("));
  EXPECT_THAT(redodo.err, HasSubstr("the STATUS databank [tmp\\STATUS] recorded in C:\\FileLoc "
                                    "is relative, so each program would use one of its own: "
                                    "replaced by [C:\\Temp\\STATUS]"));
  EXPECT_EQ(LineCount(redodo.err), 2) << redodo;
  const std::string root = drive_.Read("C:\\FileLoc");
  EXPECT_EQ(ValueIn(root, "Temporary path"), "C:\\Temp");
  EXPECT_EQ(ValueIn(root, "STATUS"), kUserStatus);

  Start();
  WaitFor("Project registered beside Redodo", [&] {
    return ValueIn(drive_.Read(kUserStatus), "Project running") == "Yes" &&
           ValueIn(drive_.Read(kUserStatus), "Redodo running") == "No";
  });
  Close();
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(StatusFiles(), std::vector<std::string>{drive_.Host(kUserStatus)});
}

// A relative TEMP is made absolute, against the folder the first program ran in, before it is
// recorded: a program started from elsewhere later finds the same folder.
TEST_F(FamilyTest, RelativeVariableIsRecordedAsAnAbsoluteFolder) {
  fs::remove(drive_.Host("C:\\FileLoc"));
  fs::create_directories(drive_.Host("C:\\Work\\tmp"));
  const Result redodo = RunRedodo({{"TEMP", "tmp"}}, drive_.Host("C:\\Work"));
  EXPECT_EQ(redodo.code, 0) << redodo;
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Temporary path"), "C:\\Work\\tmp");

  Start();  // from the folder around drive C, without TEMP
  WaitFor("Project registered beside Redodo", [&] {
    return ValueIn(drive_.Read("C:\\Work\\tmp\\STATUS"), "Project running") == "Yes";
  });
  Close();
  EXPECT_EQ(StatusFiles(), std::vector<std::string>{drive_.Host("C:\\Work\\tmp\\STATUS")});
}

// ---- redodo and a STATUS it cannot read

struct UnreadableCase {
  const char* what;
  const char* status;  // the STATUS that C:\FileLoc names
  void (*make)(const testing::ScratchDrive& drive);
  const char* said;  // in its one line; "" for a run that succeeds
};

// redodo exits non-zero with one line, touching nothing, when STATUS cannot be read or its
// folder is gone; a STATUS that does not exist yet in an existing folder is a first run.
TEST_F(FamilyTest, RedodoOnAStatusItCannotRead) {
  const UnreadableCase cases[] = {
      {"a symbolic link loop", "C:\\Temp\\STATUS",
       [](const testing::ScratchDrive& d) {
         fs::create_symlink("STATUS", d.Host("C:\\Temp\\STATUS"));
       },
       "Too many levels of symbolic links"},
      {"a folder", "C:\\Temp\\STATUS",
       [](const testing::ScratchDrive& d) { fs::create_directories(d.Host("C:\\Temp\\STATUS")); },
       "the STATUS databank cannot be read"},
      {"its folder is gone", "C:\\Nowhere\\STATUS", [](const testing::ScratchDrive&) {},
       "the folder of the STATUS databank C:\\Nowhere\\STATUS"},
      {"not there yet", "C:\\Temp\\STATUS", [](const testing::ScratchDrive&) {}, ""},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_.Host("C:\\Temp"));
    fs::create_directories(drive_.Host("C:\\Temp"));
    drive_.Write("C:\\FileLoc",
                 "Temporary path=C:\\Temp\r\nSTATUS=" + std::string(c.status) + "\r\n");
    c.make(drive_);
    const auto names = [&] {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(drive_.Host("C:\\Temp"))) {
        found.push_back(entry.path().filename().string());
      }
      return found;
    };
    const std::vector<std::string> before = names();
    const Result r = RunRedodo();
    if (*c.said == '\0') {
      EXPECT_EQ(r.code, 0) << r;
      EXPECT_EQ(ValueIn(drive_.Read(c.status), "Redodo running"), "No");
      continue;
    }
    EXPECT_NE(r.code, 0) << r;
    EXPECT_THAT(r.err, StartsWith("redodo: ")) << r;
    EXPECT_THAT(r.err, HasSubstr(c.said)) << r;
    EXPECT_THAT(r.err, HasSubstr(drive_.Host(c.status))) << r;
    EXPECT_EQ(LineCount(r.err), 1) << r;
    EXPECT_EQ(drive_.Read("C:\\FileLoc"),
              "Temporary path=C:\\Temp\r\nSTATUS=" + std::string(c.status) + "\r\n");
    EXPECT_EQ(names(), before);
  }
}

// ---- No display

struct DisplayCase {
  const char* what;
  Env env;
  std::string line;
};

// Without a display, and with one that cannot be reached, the program runs without a window
// and says so in one line; Qt's own complaints (the display, XDG_RUNTIME_DIR) stay out of
// the way, and a close request ends it as usual.
TEST_F(FamilyTest, WithoutAReachableDisplayTheProgramRunsWithoutAWindow) {
  if (fs::exists("/tmp/.X11-unix/X97")) GTEST_SKIP() << "an X server listens on display :97";
  const DisplayCase cases[] = {
      {"no display", {}, kHeadlessLine},
      {"an unreachable display",
       {{"DISPLAY", ":97"}, {"XDG_RUNTIME_DIR", std::nullopt}},
       "qel-project-manager: the display cannot be reached (DISPLAY=:97): running without a "
       "window; Ctrl-C or SIGTERM closes the program\n"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.what);
    drive_.Write("C:\\Apps\\PM\\STATUS", "");
    Start(c.env);
    WaitFor("Project registered", [&] { return ValueIn(Status(), "Project running") == "Yes"; });
    Close();
    EXPECT_EQ(FullOutput(), c.line);
    EXPECT_EQ(ValueIn(Status(), "Project running"), "No");
  }
}

// ---- The registry from the tool

// "status --path" says where the registry's STATUS is, "@STATUS" names it for every command,
// and a STATUS looked for in the program folder in vain says where the registry's is.
TEST_F(FamilyTest, TheToolReachesTheRegistrysStatus) {
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\Temp\r\nSTATUS=C:\\Reg\\STATUS\r\n");
  drive_.Write("C:\\Reg\\STATUS", "Project running=Yes\r\n");
  const std::string host = drive_.Host("C:\\Reg\\STATUS");

  Result r = RunTool({"status", "--path"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "C:\\Reg\\STATUS\n" + host + "\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(RunTool({"set", "@STATUS", "Local ID", "9"}).code, 0);
  r = RunTool({"get", "@status", "Local ID"});
  EXPECT_EQ(r.out, "9\n") << r;
  EXPECT_EQ(RunTool({"list", "@STATUS"}).out, "Project running=Yes\nLocal ID=9\n");
  EXPECT_EQ(drive_.Read("C:\\Reg\\STATUS"), "Project running=Yes\r\nLocal ID=9\r\n");

  r = RunTool({"get", "STATUS", "Project running"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qel-databank: databank \"STATUS\" (C:\\Apps\\Tools\\STATUS, host path " +
                       drive_.Host("C:\\Apps\\Tools\\STATUS") +
                       ") not found; the STATUS registry's databank is @STATUS (C:\\Reg\\STATUS, " +
                       host + ")\n");

  r = RunTool({"status", "--paths"});
  EXPECT_EQ(r.code, 2) << r;
  EXPECT_EQ(LineCount(r.err), 1) << r;

  // Not located yet: the default, recorded as every program of the family records it.
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\Temp\r\n");
  r = RunTool({"status", "--path"});
  EXPECT_EQ(r.out, std::string(kUserStatus) + "\n" + drive_.Host(kUserStatus) + "\n") << r;
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "STATUS"), kUserStatus);
}

// A databank name with ":" but no drive letter is in the program folder, never in the folder
// the tool was started in.
TEST_F(FamilyTest, NameWithAColonButNoDriveIsInTheProgramFolder) {
  const Result r = RunTool({"set", "my:file", "k", "v"}, {}, outside_);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(drive_.Read("C:\\Apps\\Tools\\my:file"), "k=v\r\n");
  EXPECT_FALSE(fs::exists(outside_ + "/my:file"));
  EXPECT_EQ(RunTool({"path", "my:file"}).out,
            "C:\\Apps\\Tools\\my:file\n" + drive_.Host("C:\\Apps\\Tools\\my:file") + "\n");
}

}  // namespace
}  // namespace qel::family
