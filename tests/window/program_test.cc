// The real program, end to end, on Qt's offscreen platform with a scratch drive C.
//
// Each test copies the built program into C:\Apps\PM (so its folder, locator and record
// databanks lie on the scratch drive), writes a STATUS databank and application folders,
// starts the program, waits with a deadline until the databanks show the scan got where the
// test needs it, then sends SIGTERM (a close request) and waits for the program to end.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/databank_file.h"
#include "support/program_fixture.h"
#include "support/program_window.h"
#include "window/window.h"

#ifndef QEL_PROGRAM_PATH
#error "QEL_PROGRAM_PATH must name the built program"
#endif

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::LinesOf;
using testing::ValueIn;

// The values of the "File" series, File1 to the last number present, "" for a gap.
std::vector<std::string> FileSeries(const std::string& bytes) {
  std::vector<std::string> series;
  for (int n = 1; n < 100000; ++n) {
    std::optional<std::string> value = ValueIn(bytes, "File" + std::to_string(n));
    if (!value) {
      if (!ValueIn(bytes, "File" + std::to_string(n + 1))) break;
      value = "";
    }
    series.push_back(*value);
  }
  return series;
}

class ProgramTest : public testing::ProgramFixture {
 protected:
  ProgramTest() : ProgramFixture(QEL_PROGRAM_PATH) {}

  // Sets key = value in a databank file while the program is not running ("" removes it).
  void Edit(const std::string& databank, const std::string& key, const std::string& value) {
    std::string out;
    bool found = false;
    for (const std::string& line : LinesOf(drive_.Read(databank))) {
      if (ValueIn(line, key)) {
        found = true;
        if (!value.empty()) out += key + "=" + value + "\r\n";
        continue;
      }
      out += line + "\r\n";
    }
    if (!found && !value.empty()) out += key + "=" + value + "\r\n";
    drive_.Write(databank, out);
  }

  // An application of the family: its folder with files and its STATUS lines.
  static std::string StatusLines(const std::string& name, const std::string& folder,
                                 const std::string& id, const std::string& author = "") {
    std::string lines = name + " running=No\r\n" + name + " path=" + folder + "\\" + name +
                        ".EXE\r\n" + name + " ID=" + id + "\r\n";
    if (!author.empty()) lines += name + " Author=" + author + "\r\n";
    return lines;
  }
};

bool ExitedCleanly(const testing::ChildProcess::Result& r) { return r.succeeded(); }

// The walk-through: Redodo, registered as not running, is scanned; Project scans itself.
TEST_F(ProgramTest, FirstStartRecordsTheFamily) {
  drive_.Write("C:\\Apps\\Redodo\\Redodo.EXE", "program");
  drive_.Write("C:\\Apps\\Redodo\\Manual.TXT", "manual");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=7\r\n" + StatusLines("Redodo", "C:\\Apps\\Redodo", "Redodo Repair v3",
                                              "The Redodo authors"));
  Start();
  WaitForRecord("Project", "Full name", "QEL Project Manager v100");

  const std::string status = Status();
  EXPECT_EQ(ValueIn(status, "Project running"), "Yes");
  EXPECT_EQ(ValueIn(status, "Project ID"), "QEL Project Manager v100");
  EXPECT_EQ(ValueIn(status, "Project Author"), window::kAuthorCredit);
  EXPECT_EQ(ValueIn(status, "Project path"), "C:\\Apps\\PM\\qel-project-manager.EXE");
  EXPECT_EQ(ValueIn(status, "Redodo running"), "No");

  EXPECT_EQ(ValueIn(drive_.Read("C:\\FileLoc"), "Project databanks"), "C:\\Apps\\PM\\Databank.loc");
  const std::string locator = drive_.Read("C:\\Apps\\PM\\Databank.loc");
  EXPECT_EQ(ValueIn(locator, "Redodo"), "C:\\Apps\\PM\\Redodo");
  EXPECT_EQ(ValueIn(locator, "Project"), "C:\\Apps\\PM\\Project");

  const std::string redodo = Records("Redodo");
  EXPECT_EQ(ValueIn(redodo, "INTERNAL FLAG"), "EXISTS!");
  EXPECT_EQ(FileSeries(redodo), (std::vector<std::string>{
                                    "qel://7/C:\\Apps\\Redodo\\Manual.TXT",
                                    "qel://7/C:\\Apps\\Redodo\\Redodo.EXE",
                                }));
  EXPECT_EQ(ValueIn(redodo, "Run path"), "qel://7/C:\\Apps\\Redodo\\Redodo.EXE");
  EXPECT_EQ(ValueIn(redodo, "Author"), "The Redodo authors");
  EXPECT_EQ(ValueIn(redodo, "Full name"), "Redodo Repair v3");

  const std::string project = Records("Project");
  EXPECT_EQ(ValueIn(project, "Run path"), "qel://7/C:\\Apps\\PM\\qel-project-manager.EXE");
  EXPECT_EQ(ValueIn(project, "Author"), window::kAuthorCredit);
  const std::vector<std::string> own = FileSeries(project);
  EXPECT_NE(std::find(own.begin(), own.end(), "qel://7/" + kProgram), own.end());

  EXPECT_TRUE(ExitedCleanly(Stop(SIGTERM))) << Output();
  EXPECT_EQ(ValueIn(Status(), "Project running"), "No");
}

// A second start records only the files added since, under the next free numbers; a deleted
// file keeps its entry; an "Author" gone from STATUS goes from the record databank.
TEST_F(ProgramTest, SecondStartRecordsOnlyNewFiles) {
  drive_.Write("C:\\Apps\\Redodo\\Redodo.EXE", "program");
  drive_.Write("C:\\Apps\\Redodo\\Manual.TXT", "manual");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=7\r\n" + StatusLines("Redodo", "C:\\Apps\\Redodo", "run 1", "Someone"));
  Start();
  WaitForRecord("Redodo", "Full name", "run 1");
  EXPECT_TRUE(ExitedCleanly(Stop()));
  ASSERT_EQ(FileSeries(Records("Redodo")).size(), 2u);
  EXPECT_EQ(ValueIn(Records("Redodo"), "Author"), "Someone");

  fs::remove(drive_.Host("C:\\Apps\\Redodo\\Manual.TXT"));
  drive_.Write("C:\\Apps\\Redodo\\Added.DAT", "new");
  drive_.Write("C:\\Apps\\Redodo\\Zebra.DAT", "new");
  Edit("C:\\Apps\\PM\\STATUS", "Redodo ID", "run 2");
  Edit("C:\\Apps\\PM\\STATUS", "Redodo Author", "");
  Start();
  WaitForRecord("Redodo", "Full name", "run 2");
  EXPECT_TRUE(ExitedCleanly(Stop()));

  const std::string redodo = Records("Redodo");
  EXPECT_EQ(FileSeries(redodo), (std::vector<std::string>{
                                    "qel://7/C:\\Apps\\Redodo\\Manual.TXT",
                                    "qel://7/C:\\Apps\\Redodo\\Redodo.EXE",
                                    "qel://7/C:\\Apps\\Redodo\\Added.DAT",
                                    "qel://7/C:\\Apps\\Redodo\\Zebra.DAT",
                                }));
  EXPECT_EQ(ValueIn(redodo, "Author"), std::nullopt);
  EXPECT_EQ(ValueIn(redodo, "Run path"), "qel://7/C:\\Apps\\Redodo\\Redodo.EXE");
}

// An application in the root of a drive: its files are recorded as the file list forms their
// paths, the list's folder "D:\" + "\" + name, and a file recorded earlier as "D:\name" counts
// as recorded.
TEST_F(ProgramTest, ApplicationInADriveRoot) {
  const std::string drive_d = outside_ + "/d";
  fs::create_directories(drive_d);
  drive_.SetEnv("QEL_DRIVE_D", drive_d);
  std::ofstream(drive_d + "/Tool.EXE") << "program";
  std::ofstream(drive_d + "/notes.txt") << "notes";
  drive_.Write("C:\\Apps\\PM\\Databank.loc", "Tool=C:\\Apps\\PM\\Tool\r\n");
  drive_.Write("C:\\Apps\\PM\\Tool", "File1=qel://7/D:\\notes.txt\r\n");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=7\r\nTool running=No\r\nTool path=D:\\Tool.EXE\r\nTool ID=Tool v1\r\n");
  Start();
  WaitForRecord("Tool", "Full name", "Tool v1");
  EXPECT_TRUE(ExitedCleanly(Stop()));
  EXPECT_EQ(FileSeries(Records("Tool")), (std::vector<std::string>{
                                             "qel://7/D:\\notes.txt",
                                             "qel://7/D:\\\\Tool.EXE",
                                         }));
  EXPECT_EQ(ValueIn(Records("Tool"), "Run path"), "qel://7/D:\\Tool.EXE");
}

// Keys as the field reader sees them: a comma splits a line, "running" is cut at its first
// occurrence, and an application whose folder is gone is skipped while the ones after it are
// still recorded.
TEST_F(ProgramTest, StatusQuirksAndStaleApplications) {
  drive_.Write("C:\\Apps\\Comma\\Comma.EXE", "x");
  drive_.Write("C:\\Apps\\Gun\\Gun.EXE", "x");
  drive_.Write("C:\\Apps\\After\\After.EXE", "x");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=\r\n"
               "Stale running=No\r\n"
               "Stale path=C:\\Apps\\Gone\\Stale.EXE\r\n"
               "Stale ID=stale\r\n"
               "Legacy,Comma running=No\r\n"
               "Comma path=C:\\Apps\\Comma\\Comma.EXE\r\n"
               "Comma ID=comma\r\n"
               "Gunrunning running=No\r\n"
               "Gun path=C:\\Apps\\Gun\\Gun.EXE\r\n"
               "Gun ID=gun\r\n"
               "Nopath running=No\r\n" +
                   StatusLines("After", "C:\\Apps\\After", "after"));
  Start();
  WaitForRecord("After", "Full name", "after");
  EXPECT_TRUE(ExitedCleanly(Stop()));

  // The comma: the field before it has no "=" and is passed over.
  EXPECT_EQ(FileSeries(Records("Comma")),
            std::vector<std::string>{"qel:///C:\\Apps\\Comma\\Comma.EXE"});
  EXPECT_EQ(ValueIn(Records("Comma"), "Full name"), "comma");
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Legacy"));
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Legacy,Comma"));

  // "running" twice: the name is what stands before the first one.
  EXPECT_EQ(FileSeries(Records("Gun")), std::vector<std::string>{"qel:///C:\\Apps\\Gun\\Gun.EXE"});
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Gunrunning"));

  // The stale application and the one without a run path were skipped, each with a line
  // saying which and why, and the scan went on.
  EXPECT_EQ(FileSeries(Records("Stale")), std::vector<std::string>{});
  EXPECT_EQ(ValueIn(Records("Stale"), "Full name"), std::nullopt);
  const std::string output = Output();
  EXPECT_NE(output.find("[Stale]"), std::string::npos) << output;
  EXPECT_NE(output.find("C:\\Apps\\Gone\\"), std::string::npos) << output;
  EXPECT_NE(output.find("[Nopath]"), std::string::npos) << output;
  EXPECT_EQ(FileSeries(Records("After")),
            std::vector<std::string>{"qel:///C:\\Apps\\After\\After.EXE"});
  EXPECT_EQ(ValueIn(Records("After"), "Run path"), "qel:///C:\\Apps\\After\\After.EXE");
}

// A program in the root of drive C: keeps its record databanks beside the root databank
// C:\FileLoc: an application named "FileLoc", in any letter case, is skipped with one line,
// and the root databank gets no record entries.
TEST_F(ProgramTest, ApplicationNamedAfterTheRootDatabankBesideIt) {
  testing::PlaceProgram(QEL_PROGRAM_PATH, drive_.Host("C:\\qel-project-manager"));
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=C:\\TEMP\\STATUS\r\n");
  drive_.Write("C:\\Apps\\FileLoc\\FileLoc.EXE", "x");
  drive_.Write("C:\\Apps\\Last\\Last.EXE", "x");
  drive_.Write("C:\\TEMP\\STATUS",
               "Local ID=7\r\n" + StatusLines("FileLoc", "C:\\Apps\\FileLoc", "root") +
                   "fileLOC running=No\r\n" + StatusLines("Last", "C:\\Apps\\Last", "last"));
  const std::string root_before = drive_.Read("C:\\FileLoc");
  Start("C:\\qel-project-manager");
  WaitFor("the last application", [&] {
    return ValueIn(drive_.Read("C:\\Last"), "Full name") == std::optional<std::string>("last");
  });
  EXPECT_TRUE(ExitedCleanly(Stop()));
  const std::string output = Output();
  for (const std::string name : {"FileLoc", "fileLOC"}) {
    EXPECT_NE(output.find("skipped application [" + name +
                          "]: its record databank would be the program's own file "
                          "[C:\\FileLoc]\n"),
              std::string::npos)
        << output;
  }
  const std::string root = drive_.Read("C:\\FileLoc");
  for (const char* key : {"File1", "INTERNAL FLAG", "TDS", "Run path", "Full name"}) {
    EXPECT_EQ(ValueIn(root, key), std::nullopt) << key << " in\n" << root;
  }
  EXPECT_EQ(ValueIn(root, "Project databanks"), "C:\\Databank.loc");
  EXPECT_EQ(ValueIn(drive_.Read("C:\\Databank.loc"), "FileLoc"), std::nullopt);
  EXPECT_EQ(FileSeries(drive_.Read("C:\\Last")),
            std::vector<std::string>{"qel://7/C:\\Apps\\Last\\Last.EXE"});
}

// File names that an address cannot hold exactly are skipped, each with one line naming it,
// at every start; no start adds a second entry for a file (a name with a trailing blank was
// recorded trimmed, so it was never found recorded and was added again at every start).
TEST_F(ProgramTest, FileNamesAnAddressCannotHoldAreSkipped) {
  struct OddName {
    std::string name;   // on disk
    std::string shown;  // in the line
    std::string why;
  };
  std::vector<OddName> odd = {
      {"report.txt ", "report.txt ", "a trailing blank"},
      {" lead.txt", " lead.txt", "a leading blank"},
      {"back\\slash.txt", "back\\slash.txt", "a \"\\\""},
      {"line\nfeed", "line\\x0afeed", "a control character"},
      {"carriage\rreturn", "carriage\\x0dreturn", "a control character"},
      {"tab\tname", "tab\\x09name", "a control character"},
  };
  drive_.Write("C:\\Apps\\Odd\\Odd.EXE", "x");
  for (const OddName& o : odd) {
    std::ofstream(drive_.Host("C:\\Apps\\Odd") + "/" + o.name) << "x";
  }
  // Windows holds none of these names but the leading blank (it drops a trailing blank, making
  // an ordinary name, and "\" and control characters are no part of a name there): the cases
  // are the names the folder holds as written, and every other name there is recorded.
  std::vector<std::string> held;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive_.Host("C:\\Apps\\Odd"))) {
    held.push_back(entry.path().filename().string());
  }
  std::erase_if(odd, [&held](const OddName& o) {
    return std::find(held.begin(), held.end(), o.name) == held.end();
  });
  ASSERT_FALSE(odd.empty());
  std::vector<std::string> ordinary;
  for (const std::string& name : held) {
    if (std::none_of(odd.begin(), odd.end(),
                     [&name](const OddName& o) { return o.name == name; })) {
      ordinary.push_back(name);
    }
  }
  std::sort(ordinary.begin(), ordinary.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  });
  std::vector<std::string> recorded;
  for (const std::string& name : ordinary) recorded.push_back("qel://7/C:\\Apps\\Odd\\" + name);
  ASSERT_EQ(recorded.front(), "qel://7/C:\\Apps\\Odd\\Odd.EXE");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=7\r\n" + StatusLines("Odd", "C:\\Apps\\Odd", "odd"));
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    fs::remove(drive_.Host("C:\\Apps\\PM\\Project"));  // the end of this run's scan shows there
    Start();
    WaitForRecord("Project", "Full name", "QEL Project Manager v100");
    EXPECT_TRUE(ExitedCleanly(Stop()));
    const std::string output = Output();
    for (const OddName& o : odd) {
      const std::string line = "qel-project-manager: skipped file [C:\\Apps\\Odd\\" + o.shown +
                               "] of application [Odd]: an address cannot hold its name exactly (" +
                               o.why + ")\n";
      EXPECT_NE(output.find(line), std::string::npos) << line << "\nin:\n" << output;
    }
    EXPECT_EQ(FileSeries(Records("Odd")), recorded);
  }
}

// QEL_LOG=timing: one line when the window was shown and one when the scan ended (a
// benchmark waits for it). QEL_CACHING=off: the store reads every answer from the file, with
// the same records as a result.
TEST_F(ProgramTest, TimingLinesAndCachingOff) {
  drive_.Write("C:\\Apps\\Redodo\\Redodo.EXE", "program");
  drive_.Write("C:\\Apps\\Redodo\\Manual.TXT", "manual");
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=7\r\n" + StatusLines("Redodo", "C:\\Apps\\Redodo", "run 1", "Someone"));
  drive_.SetEnv("QEL_LOG", "timing");
  drive_.SetEnv("QEL_CACHING", "off");
  Start();
  WaitFor("the end of the scan",
          [&] { return Output().find("timing: scan [") != std::string::npos; });
  const std::string output = Output();
  const std::size_t shown = output.find("timing: window shown [");
  EXPECT_NE(shown, std::string::npos) << output;
  EXPECT_LT(shown, output.find("timing: scan [")) << output;
  EXPECT_EQ(ValueIn(Records("Redodo"), "Full name"), "run 1");
  EXPECT_TRUE(ExitedCleanly(Stop()));
  EXPECT_EQ(FileSeries(Records("Redodo")), (std::vector<std::string>{
                                               "qel://7/C:\\Apps\\Redodo\\Manual.TXT",
                                               "qel://7/C:\\Apps\\Redodo\\Redodo.EXE",
                                           }));
}

// Each of the system's close requests (SIGINT, SIGTERM and SIGHUP on Linux; WM_CLOSE and the
// end of the session on Windows): the program unregisters and ends.
TEST_F(ProgramTest, CloseRequestsUnregister) {
  drive_.Write("C:\\Apps\\PM\\STATUS", "Local ID=7\r\n");
  for (const testing::CloseRequestWay& way : testing::CloseRequestWays()) {
    SCOPED_TRACE(way.name);
    Start();
    WaitFor("registration", [&] {
      return ValueIn(Status(), "Project running") == "Yes" &&
             ValueIn(Records("Project"), "Full name").has_value();
    });
    EXPECT_TRUE(ExitedCleanly(StopBy(way.ask))) << Output();
    EXPECT_EQ(ValueIn(Status(), "Project running"), "No");
    drive_.Write("C:\\Apps\\PM\\Project", "");
  }
}

// A close request during a long scan ends the program at the next point where it processes
// events (the next change of folder): it unregisters, and the scan never resumes.
TEST_F(ProgramTest, SigtermDuringALongScan) {
  constexpr int kApplications = 40;
  constexpr int kFilesEach = 300;
  std::string status = "Local ID=7\r\n";
  for (int a = 0; a < kApplications; ++a) {
    const std::string name = "App" + std::to_string(a);
    const std::string host = drive_.Host("C:\\Apps\\" + name);
    fs::create_directories(host);
    for (int f = 0; f < kFilesEach; ++f) {
      std::ofstream(host + "/file" + std::to_string(f) + ".dat") << "x";
    }
    status += StatusLines(name, "C:\\Apps\\" + name, name);
  }
  drive_.Write("C:\\Apps\\PM\\STATUS", status);

  Start();
  WaitFor("the first files of App0", [&] { return ValueIn(Records("App0"), "File2").has_value(); });
  EXPECT_TRUE(ExitedCleanly(Stop(SIGTERM))) << Output();

  EXPECT_EQ(ValueIn(Status(), "Project running"), "No");
  const std::string last = "App" + std::to_string(kApplications - 1);
  EXPECT_EQ(ValueIn(Records(last), "Full name"), std::nullopt);
}

}  // namespace
}  // namespace qel
