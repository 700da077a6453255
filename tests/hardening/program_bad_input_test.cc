// Bad input and faults through the real qel-project-manager, on Qt's offscreen platform with a
// scratch drive C: for each case, what the user sees (stderr, the exit status when closed
// by SIGTERM) and what stays intact. The program must never crash or hang, never change an
// entry it did not mean to change, and say on stderr what it could not do.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "hardening.h"
#include "support/program_fixture.h"
#include "support/scratch.h"

#ifndef QEL_PROGRAM_PATH
#error "QEL_PROGRAM_PATH must name the built program"
#endif
#ifndef QEL_REDODO_PATH
#error "QEL_REDODO_PATH must name the built repair program"
#endif

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kStatus = "C:\\Apps\\PM\\STATUS";
constexpr const char* kFullName = "QEL Project Manager v100";

std::string NoQuotes(std::string bytes) {
  for (char& c : bytes) {
    if (c == '"') c = 'q';
  }
  return bytes;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class ProgramBadInputTest : public qel::testing::ProgramFixture {
 protected:
  ProgramBadInputTest() : ProgramFixture(QEL_PROGRAM_PATH) {
    drive_.Write("C:\\FileLoc",
                 "Temporary path=C:\\TEMP\r\nSTATUS=" + std::string(kStatus) + "\r\n");
    fs::create_directories(drive_.Host("C:\\TEMP"));
  }
  ~ProgramBadInputTest() override {
    KillProgram();  // before the files it may hold become changeable again
    immutables_.RestoreAll();
  }

  // An application of the family: its folder with one file, and its STATUS lines.
  std::string Application(const std::string& name, const std::string& author = "someone") {
    drive_.Write("C:\\Apps\\" + name + "\\" + name + ".EXE", "program");
    return name + " running=No\r\n" + name + " path=C:\\Apps\\" + name + "\\" + name + ".EXE\r\n" +
           name + " ID=" + name + " full name\r\n" + name + " Author=" + author + "\r\n";
  }

  bool MakeImmutable(const std::string& drive_path) {
    return immutables_.Set(drive_.Host(drive_path));
  }

  Immutables immutables_;
};

#define SKIP_UNLESS_IMMUTABLE(drive_path)        \
  if (!MakeImmutable(drive_path))                \
  GTEST_SKIP() << "cannot make " << (drive_path) \
               << " immutable here (chattr +i needs root and a file system that has it)"

// Every entry of before reads the same in after, apart from the keys of "Project".
void ExpectOthersKept(const std::string& before, const std::string& after) {
  auto without_project = [](std::map<std::string, std::string> view) {
    std::erase_if(view, [](const auto& entry) { return entry.first.starts_with("PROJECT "); });
    return view;
  };
  EXPECT_EQ(without_project(ReaderView(after)), without_project(ReaderView(before)));
}

// ---- Binary and NUL-laden STATUS

// The applications are recorded, and the bytes already in STATUS stay as they were
// (registration only appends and overwrites its own values).
TEST_F(ProgramBadInputTest, BinaryAndNulLadenStatus) {
  static constexpr char kNulLaden[] = "N\0UL running=N\0o\r\n\0\0\0\r\n\0=\0\r\n";
  const std::string nul_laden(kNulLaden, sizeof kNulLaden - 1);
  const std::string before = NoQuotes(RandomBytes(8000, 11)) + "\r\n" + Application("Alpha") +
                             nul_laden + NoQuotes(RandomBytes(3000, 12)) + "\r\nLocal ID=7\r\n" +
                             "\x01\x02\xff\xfe trailer without line end";
  drive_.Write(kStatus, before);
  Start();
  WaitForRecord("Project", "Full name", kFullName);
  Close();
  // An application name with a NUL byte names no file: it is skipped, and said so readably.
  EXPECT_EQ(Output(),
            "qel-project-manager: skipped application [N\\x00UL]: its name is not a "
            "plain file name\n");
  EXPECT_EQ(FolderNames(drive_.Host("C:\\Apps\\PM")),
            (std::vector<std::string>{"Alpha", "Databank.loc", "Project", "STATUS",
                                      "qel-project-manager"}));
  EXPECT_EQ(ValueIn(Records("Alpha"), "File1"), "qel://7/C:\\Apps\\Alpha\\Alpha.EXE");
  EXPECT_EQ(ValueIn(Records("Alpha"), "Full name"), "Alpha full name");
  const std::string after = Status();
  EXPECT_EQ(after.substr(0, before.size()), before);
  ExpectOthersKept(before, after);
  EXPECT_EQ(ValueIn(after, "Project running"), "No");
}

// ---- A STATUS databank that is a folder, read-only, or on an unmapped drive

// Registration cannot be written and the scan cannot read STATUS: the program says both,
// stays open until closed, and leaves the folder alone.
TEST_F(ProgramBadInputTest, StatusThatIsAFolder) {
  fs::create_directories(drive_.Host(kStatus));
  Start();
  WaitForOutput("scan ended");
  EXPECT_TRUE(Running());
  Close();
  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("start-up step [registration] did not complete: cannot open for "
                                "writing C:\\Apps\\PM\\STATUS: Is a directory"));
  EXPECT_THAT(output, HasSubstr("scan ended: STATUS databank [C:\\Apps\\PM\\STATUS] cannot be "
                                "read"));
  EXPECT_THAT(output, HasSubstr("unregistration did not complete"));
  EXPECT_TRUE(fs::is_directory(drive_.Host(kStatus)));
  EXPECT_TRUE(fs::is_empty(drive_.Host(kStatus)));
}

// Registration cannot be written; the scan still reads STATUS and records the applications;
// not a byte of STATUS changes.
TEST_F(ProgramBadInputTest, ReadOnlyStatus) {
  const std::string before = "Local ID=7\r\n" + Application("Alpha") + Application("Omega");
  drive_.Write(kStatus, before);
  SKIP_UNLESS_IMMUTABLE(kStatus);
  Start();
  WaitForRecord("Omega", "Full name", "Omega full name");
  Close();
  EXPECT_EQ(Status(), before);
  EXPECT_EQ(ValueIn(Records("Alpha"), "File1"), "qel://7/C:\\Apps\\Alpha\\Alpha.EXE");
  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("start-up step [registration] did not complete: cannot open for "
                                "writing C:\\Apps\\PM\\STATUS: Operation not permitted"));
  EXPECT_THAT(output, HasSubstr("unregistration did not complete"));
}

TEST_F(ProgramBadInputTest, StatusOnAnUnmappedDrive) {
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=Q:\\STATUS\r\n");
  Start();
  WaitForOutput("scan ended");
  Close();
  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("start-up step [registration] did not complete: cannot open for "
                                "writing Q:\\STATUS"));
  EXPECT_THAT(output, HasSubstr("scan ended: STATUS databank [Q:\\STATUS] cannot be read"));
  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "STATUS"), "Q:\\STATUS");
}

// ---- The program's folder cannot be written

// The locator and the record databanks cannot be kept: the program warns at start, says per
// application what it could not record, and still registers in STATUS, which lies elsewhere.
TEST_F(ProgramBadInputTest, ProgramFolderWithoutWritePermission) {
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=C:\\TEMP\\STATUS\r\n");
  drive_.Write("C:\\TEMP\\STATUS", "Local ID=7\r\n" + Application("Alpha"));
  SKIP_UNLESS_IMMUTABLE("C:\\Apps\\PM");
  Start();
  WaitFor("registration", [&] {
    return ValueIn(drive_.Read("C:\\TEMP\\STATUS"), "Project running") == "Yes" &&
           Output().find("application [Project] not fully recorded") != std::string::npos;
  });
  Close();
  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("is not writable"));
  EXPECT_THAT(output, HasSubstr("application [Alpha] not fully recorded: cannot open for writing "
                                "C:\\Apps\\PM\\"));
  EXPECT_EQ(ValueIn(drive_.Read("C:\\TEMP\\STATUS"), "Project running"), "No");
  EXPECT_EQ(FolderNames(drive_.Host("C:\\Apps\\PM")),
            std::vector<std::string>{"qel-project-manager"});
}

// ---- A STATUS databank of several megabytes

TEST_F(ProgramBadInputTest, StatusOfSeveralMegabytes) {
  std::string before = "Local ID=7\r\n" + Application("Alpha");
  for (int i = 0; i < 60000; ++i) {
    before += "Junk " + std::to_string(i) + " padding=" + std::string(80, 'x') + "\r\n";
  }
  before += Application("Omega");
  ASSERT_GT(before.size(), 5u << 20);
  drive_.Write(kStatus, before);
  Start();
  WaitForRecord("Project", "Full name", kFullName);
  Close();
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(ValueIn(Records("Omega"), "Full name"), "Omega full name");
  ExpectOthersKept(before, Status());
}

// ---- Keys and values at the limits in STATUS

TEST_F(ProgramBadInputTest, KeysAndValuesAtTheLimits) {
  const std::string long_id(64 << 10, 'i');
  std::string status =
      "Local ID=7\r\n" + Application("Caf\xe9", "a=b = c=") +
      "Long running=No\r\nLong path=C:\\Apps\\Long\\Long.EXE\r\nLong ID=" + long_id + "\r\n" +
      Application("Last");
  drive_.Write("C:\\Apps\\Long\\Long.EXE", "x");
  drive_.Write(kStatus, status);
  Start();
  WaitForRecord("Last", "Full name", "Last full name");
  Close();
  EXPECT_EQ(Output(), "");
  const std::string cafe = Records("Caf\xe9");
  EXPECT_EQ(ValueIn(cafe, "Author"), "a=b = c=");
  EXPECT_EQ(ValueIn(cafe, "File1"), "qel://7/C:\\Apps\\Caf\xe9\\Caf\xe9.EXE");
  EXPECT_EQ(ValueIn(Records("Long"), "Full name"), long_id);
  ExpectOthersKept(status, Status());
}

// ---- The root databank C:\FileLoc missing, empty, binary or a folder

struct RootCase {
  const char* name;
  std::function<void(qel::testing::ScratchDrive&)> make;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class ProgramRootTest : public ProgramBadInputTest,
                        public ::testing::WithParamInterface<RootCase> {};

// The program registers and scans with the defaults (STATUS in the user's own temporary
// folder C:\Temp); a root databank it can write gets the family's settings, one it cannot is
// named on stderr and left as it was. The start that makes the root databank says where
// things went.
TEST_P(ProgramRootTest, ProgramRunsWithItsDefaults) {
  constexpr const char* kDefaultStatus = "C:\\Temp\\STATUS";
  fs::remove(drive_.Host("C:\\FileLoc"));
  fs::remove_all(drive_.Host("C:\\TEMP"));
  GetParam().make(drive_);
  const bool missing = !fs::exists(drive_.Host("C:\\FileLoc"));
  drive_.Write(kDefaultStatus, "Local ID=7\r\n" + Application("Alpha"));
  Start();
  WaitForRecord("Project", "Full name", kFullName);
  Close();
  EXPECT_EQ(ValueIn(Records("Alpha"), "File1"), "qel://7/C:\\Apps\\Alpha\\Alpha.EXE");
  EXPECT_EQ(ValueIn(drive_.Read(kDefaultStatus), "Project running"), "No");
  if (fs::is_directory(drive_.Host("C:\\FileLoc"))) {
    EXPECT_TRUE(fs::is_empty(drive_.Host("C:\\FileLoc")));
    EXPECT_THAT(Output(), HasSubstr("cannot open for writing C:\\FileLoc: Is a directory"));
  } else {
    const std::string root = drive_.Read("C:\\FileLoc");
    EXPECT_EQ(ValueIn(root, "Temporary path"), "C:\\Temp");
    EXPECT_EQ(ValueIn(root, "STATUS"), kDefaultStatus);
    EXPECT_EQ(ValueIn(root, "Project databanks"), "C:\\Apps\\PM\\Databank.loc");
    EXPECT_EQ(Output(), missing
                            ? "qel-project-manager: first start: drive C: is " + drive_.c_root() +
                                  ", STATUS is " + drive_.Host(kDefaultStatus) +
                                  ", the program folder is " + drive_.Host("C:\\Apps\\PM") + "\n"
                            : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Program, ProgramRootTest,
    ::testing::Values(RootCase{"Missing", [](qel::testing::ScratchDrive&) {}},
                      RootCase{"Empty",
                               [](qel::testing::ScratchDrive& d) { d.Write("C:\\FileLoc", ""); }},
                      RootCase{"Binary",
                               [](qel::testing::ScratchDrive& d) {
                                 d.Write("C:\\FileLoc", RandomBytes(999, 5));
                               }},
                      RootCase{"AFolder",
                               [](qel::testing::ScratchDrive& d) {
                                 fs::create_directories(d.Host("C:\\FileLoc"));
                               }}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return info.param.name; });

// ---- A temporary folder named with blanks around it

// TEMP="  C:\TEMP  ": the program uses the folder it records for the family, C:\TEMP, and so
// finds STATUS where the others will (found by the paths fuzzer: the blanks were kept for
// this run's own use and trimmed from the record, so the folders differed and registration
// failed).
TEST_F(ProgramBadInputTest, TemporaryFolderWithBlanksAroundIt) {
  drive_.Write("C:\\FileLoc", "");
  drive_.SetEnv("TEMP", "  C:\\TEMP  ");
  Start();
  WaitForRecord("Project", "Full name", kFullName);
  Close();
  EXPECT_EQ(Output(), "");
  const std::string root = drive_.Read("C:\\FileLoc");
  EXPECT_EQ(ValueIn(root, "Temporary path"), "C:\\TEMP");
  EXPECT_EQ(ValueIn(root, "STATUS"), "C:\\TEMP\\STATUS");
  EXPECT_EQ(ValueIn(drive_.Read("C:\\TEMP\\STATUS"), "Project running"), "No");
  EXPECT_EQ(FolderNames(outside_), (std::vector<std::string>{"c", "runtime"}));
}

// ---- Run paths with blanks, "..", shell characters, and an unmapped drive

// The paths are folders to list and texts to record, never commands: no marker file appears.
// An application on an unmapped drive is skipped, with a line saying so.
TEST_F(ProgramBadInputTest, RunPathsWithBlanksDotsShellCharactersAndUnmappedDrives) {
  const std::string odd = "Odd; touch MARK1 $(touch MARK2) `touch MARK3` | tee MARK4 & 'x'";
  drive_.Write("C:\\Apps\\" + odd + "\\Odd file.EXE", "x");
  fs::create_directories(drive_.Host("C:\\Apps\\My App"));
  const std::string run_path = "C:\\Apps\\My App\\..\\" + odd + "\\Odd file.EXE";
  const std::string status = "Local ID=7\r\nOdd running=No\r\nOdd path=" + run_path +
                             "\r\nOdd ID=$(touch MARK5)\r\nFar running=No\r\nFar path=Q:\\Apps\\"
                             "Far.EXE\r\n" +
                             Application("Last");
  drive_.Write(kStatus, status);
  Start();
  WaitForRecord("Last", "Full name", "Last full name");
  Close();
  const std::string records = Records("Odd");
  EXPECT_EQ(ValueIn(records, "Run path"), "qel://7/" + run_path);
  EXPECT_EQ(ValueIn(records, "Full name"), "$(touch MARK5)");
  ASSERT_TRUE(ValueIn(records, "File1").has_value()) << records;
  EXPECT_THAT(*ValueIn(records, "File1"), HasSubstr(odd + "\\Odd file.EXE"));
  EXPECT_THAT(Output(), HasSubstr("skipped application [Far]: folder [Q:\\Apps\\] does not "
                                  "exist"));
  for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() == 5 && name.starts_with("MARK")) << entry.path();
  }
}

// An oversized STATUS with the repair program registered at a path full of blanks and shell
// characters: the program warns, starts that very file (no shell), waits for the repair and
// goes on; no marker file appears.
TEST_F(ProgramBadInputTest, RepairProgramAtAPathWithShellCharacters) {
  const std::string folder = "C:\\Apps\\Re do; touch MARK1";
  const std::string program = folder + "\\redodo $(touch MARK2) `touch MARK3`";
  qel::testing::PlaceProgram(QEL_REDODO_PATH, drive_.Host(program));
  std::string before = "Local ID=7\r\nRedodo running=No\r\nRedodo path=" + program + ".EXE\r\n" +
                       Application("Alpha");
  while (before.size() < 40000) before += "junk line without an equals sign, to be dropped\r\n";
  drive_.Write(kStatus, before);
  Start();
  WaitForRecord("Project", "Full name", kFullName);
  Close();
  const std::string output = Output();
  EXPECT_THAT(output, HasSubstr("The STATUS databank size has been determined to be too big"));
  const std::string after = Status();
  EXPECT_LT(after.size(), 30720u);
  EXPECT_EQ(ValueIn(after, "Redodo path"), program + ".EXE");
  EXPECT_EQ(ValueIn(after, "Redodo running"), "No");
  EXPECT_EQ(ValueIn(after, "Alpha ID"), "Alpha full name");
  EXPECT_EQ(ValueIn(Records("Redodo"), "File1"), "qel://7/" + program);
  for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() == 5 && name.starts_with("MARK")) << entry.path();
  }
}

// ---- Applications named after the program's own files

// STATUS, the databank locator, the logs and the program file lie in the folder of the record
// databanks: an application named after one of them is skipped with a line saying so, and
// none of those files gets record entries (found by the scan fuzzer: "STATUS running=No"
// had the scan record files into STATUS itself).
TEST_F(ProgramBadInputTest, ApplicationsNamedAfterTheProgramsOwnFiles) {
  std::string before = "Local ID=7\r\n";
  for (const std::string name :
       {"STATUS", "databank.LOC", "qel-project-manager", "Database_IO.log", "Last"}) {
    before += Application(name);
  }
  drive_.Write(kStatus, before);
  const auto program_size = fs::file_size(drive_.Host("C:\\Apps\\PM\\qel-project-manager"));
  Start();
  WaitForRecord("Last", "Full name", "Last full name");
  Close();
  const std::string output = Output();
  for (const std::string own :
       {"STATUS]", "databank.LOC]", "qel-project-manager]", "Database_IO.log]"}) {
    EXPECT_THAT(output, HasSubstr("skipped application [" + own.substr(0, own.size() - 1) +
                                  "]: its record databank would be the program's own file"));
  }
  ExpectOthersKept(before, Status());
  EXPECT_EQ(ValueIn(Status(), "File1"), std::nullopt);
  const auto locator = ReaderView(drive_.Read("C:\\Apps\\PM\\Databank.loc"));
  EXPECT_EQ(locator.count("STATUS"), 0u);
  EXPECT_EQ(locator.count("DATABANK.LOC"), 0u);
  EXPECT_EQ(locator.count("LAST"), 1u);
  EXPECT_EQ(fs::file_size(drive_.Host("C:\\Apps\\PM\\qel-project-manager")), program_size);
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Database_IO.log"));
}

// ---- A swap file that can never be removed

// A record databank whose rewrite cannot claim its swap file: after the time-out the write is
// given up, the program says so for that application, keeps the record's old content, and
// goes on to the next application.
TEST_F(ProgramBadInputTest, SwapFileThatCannotBeRemoved) {
  drive_.Write(kStatus, "Local ID=7\r\n" + Application("Alpha") + Application("Last"));
  const std::string old_records =
      "INTERNAL FLAG = EXISTS!\r\nTDS = 10:00:00 01-01-2024\r\n"
      "File1=qel://7/C:\\Apps\\Alpha\\Alpha.EXE\r\nFull name=x\r\n";
  drive_.Write("C:\\Apps\\PM\\Alpha", old_records);
  drive_.Write("C:\\Apps\\PM\\Databank.loc", "Alpha=C:\\Apps\\PM\\Alpha\r\n");
  fs::create_directories(drive_.Host("C:\\TEMP\\DSP.PM.Alpha.TMP"));
  Start();
  WaitForRecord("Last", "Full name", "Last full name");
  Close();
  EXPECT_THAT(Output(), HasSubstr("application [Alpha] not fully recorded: cannot remove "
                                  "C:\\TEMP\\DSP.PM.Alpha.TMP: Is a directory"));
  const std::string records = Records("Alpha");
  EXPECT_EQ(ValueIn(records, "Full name"), "x");
  EXPECT_EQ(ValueIn(records, "File1"), "qel://7/C:\\Apps\\Alpha\\Alpha.EXE");
  EXPECT_EQ(ValueIn(records, "Author"), "someone");  // appended: no swap file needed
}

// ---- A disk that fills

// STATUS on a small tmpfs that is full: registration cannot be written and is said so; the
// scan still reads STATUS and records the applications; STATUS keeps its bytes (no cut line).
TEST_F(ProgramBadInputTest, StatusOnAFullDisk) {
  const std::string disk = outside_ + "/d";
  fs::create_directories(disk);
  const std::string why = MountSmallTmpfs(disk, 64 << 10);
  if (!why.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << why << ")";
  struct Unmounter {
    std::string dir;
    ~Unmounter() { Unmount(dir); }
  } unmounter{disk};
  drive_.SetEnv("QEL_DRIVE_D", disk);
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=D:\\STATUS\r\n");
  std::string before = "Local ID=7\r\n" + Application("Alpha") + Application("Last");
  // 10 bytes short of five pages: an append of more than 10 bytes stops half-way.
  while (before.size() < 20000) before += "Padding " + std::to_string(before.size()) + "=x\r\n";
  before += "Pad=" + std::string(5 * 4096 - 10 - before.size() - 6, 'x') + "\r\n";
  {
    const int fd = open((disk + "/STATUS").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    close(fd);
    const int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, block.data(), 1) > 0) {
    }
    close(filler);
  }
  Start();
  WaitForRecord("Last", "Full name", "Last full name");
  Close();
  EXPECT_THAT(Output(), HasSubstr("start-up step [registration] did not complete: cannot write "
                                  "D:\\STATUS: No space left on device"));
  std::ifstream in(disk + "/STATUS", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            before);
  EXPECT_EQ(ValueIn(Records("Alpha"), "File1"), "qel://7/C:\\Apps\\Alpha\\Alpha.EXE");
}

}  // namespace
}  // namespace qel::hardening
