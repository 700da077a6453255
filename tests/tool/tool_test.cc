// qel-databank through the real binary: each command's output, exit status and messages, the
// arguments it refuses without writing, and two tools writing one databank at once.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Result = testing::ChildProcess::Result;

// Runs qel-databank with args in the test's environment (so the scratch drive mapping is
// inherited) and collects its output, its line ends as the console has them checked and made
// "\n" (FromConsole). The child is killed when it outlives the deadline.
Result RunTool(const std::vector<std::string>& args,
               std::chrono::seconds limit = std::chrono::seconds(90)) {
  Result r = testing::ChildProcess::Run(
      {.program = testing::BuiltProgram(QEL_DATABANK_BIN), .args = args}, limit);
  r.out = testing::FromConsole(r.out);
  r.err = testing::FromConsole(r.err);
  return r;
}

// A scratch drive C: with the program folder C:\Apps\PM named through QEL_PROGRAM_DIR, as a
// user would point the tool at an installed program.
class ToolTest : public ::testing::Test {
 protected:
  ToolTest() { drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM"); }

  static constexpr const char* kDb = "C:\\Apps\\PM\\Data";

  testing::ScratchDrive drive_;
};

// What every failure must look like: nothing on stdout, one line on stderr naming the tool.
void ExpectFailure(const Result& r, int code, const std::string& mention) {
  EXPECT_EQ(r.code, code) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_THAT(r.err, StartsWith("qel-databank: ")) << r;
  EXPECT_THAT(r.err, HasSubstr(mention)) << r;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r;
}

TEST_F(ToolTest, GetPrintsTheValueAloneAsReadersSeeIt) {
  drive_.Write(kDb, "Title line\r\nname =  Alpha beta  \r\nname=second\r\nk=a = b = c\r\n");
  Result r = RunTool({"get", "Data", "NAME"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "Alpha beta\n");
  EXPECT_EQ(r.err, "");
  r = RunTool({"get", "Data", "  k "});
  EXPECT_EQ(r.out, "a = b = c\n") << r;
}

TEST_F(ToolTest, SetStoresValuesUnchangedApartFromOuterSpaces) {
  const std::map<std::string, std::string> cases = {
      {"blanks", "one two  three"},
      {"equals", "a=b = c="},
      {"bytes", "\xe9t\xe9 \xff\xfe caf\xc3\xa9"},
      {"tab\tkey", "\tx\t"},
  };
  for (const auto& [key, value] : cases) {
    const Result r = RunTool({"set", "Data", key, value});
    EXPECT_EQ(r.code, 0) << key << ": " << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(r.err, "") << r;
  }
  EXPECT_EQ(RunTool({"set", "Data", "  spaced key ", "  spaced value  "}).code, 0);
  for (const auto& [key, value] : cases) {
    EXPECT_EQ(RunTool({"get", "Data", key}).out, value + "\n") << key;
  }
  EXPECT_EQ(RunTool({"get", "Data", "spaced key"}).out, "spaced value\n");
  EXPECT_THAT(drive_.Read(kDb), HasSubstr("equals=a=b = c=\r\n"));
  EXPECT_THAT(drive_.Read(kDb), HasSubstr("spaced key=spaced value\r\n"));

  // An existing key: a narrower value, then a wider one; the file keeps one line of it.
  EXPECT_EQ(RunTool({"set", "Data", "BLANKS", "x"}).code, 0);
  EXPECT_EQ(RunTool({"get", "Data", "blanks"}).out, "x\n");
  EXPECT_EQ(RunTool({"set", "Data", "blanks", "a much wider value than before"}).code, 0);
  EXPECT_EQ(RunTool({"get", "Data", "blanks"}).out, "a much wider value than before\n");
  EXPECT_EQ(RunTool({"lines", "Data"}).out, "5\n");
}

TEST_F(ToolTest, RmRemovesEveryLineOfTheKey) {
  drive_.Write(kDb, "a=1\r\nb=2\r\nA=3\r\n");
  Result r = RunTool({"rm", "Data", "a"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(drive_.Read(kDb), "b=2\r\n");
}

TEST_F(ToolTest, ListShowsTheEntriesReadersSee) {
  drive_.Write(kDb, "Title\r\n  b = 2 \r\n\r\n=orphan\r\nempty=\r\nB=shadowed\r\na=x=y\r\n");
  const Result r = RunTool({"list", "Data"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "b=2\na=x=y\n");
  EXPECT_EQ(RunTool({"list", "Data"}).out, r.out);  // list changes nothing readers see

  drive_.Write(kDb, "");
  const Result empty = RunTool({"list", "Data"});
  EXPECT_EQ(empty.code, 0) << empty;
  EXPECT_EQ(empty.out, "");
}

TEST_F(ToolTest, LinesCountsTheFileLines) {
  drive_.Write(kDb, "a=1\r\n\r\nb=2\r\n\r\n");
  const Result r = RunTool({"lines", "Data"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "3\n");
}

TEST_F(ToolTest, AppendPrintsTheKeyItWrote) {
  drive_.Write(kDb, "File1=a\r\nFile3=c\r\n");
  Result r = RunTool({"append", "Data", "File", "value b"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "File2\n");  // the first gap
  r = RunTool({"append", "Data", "File", "value d"});
  EXPECT_EQ(r.out, "File4\n") << r;
  EXPECT_EQ(RunTool({"get", "Data", "File2"}).out, "value b\n");
  EXPECT_EQ(RunTool({"get", "Data", "File4"}).out, "value d\n");

  // A new databank starts its list at 1.
  r = RunTool({"append", "Fresh", "Item", "first"});
  EXPECT_EQ(r.out, "Item1\n") << r;
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\Fresh"), "Item1=first\r\n");
}

TEST_F(ToolTest, PathShowsDriveAndHostPath) {
  Result r = RunTool({"path", "STATUS"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "C:\\Apps\\PM\\STATUS\n" + drive_.Host("C:\\Apps\\PM\\STATUS") + "\n");

  r = RunTool({"path", "C:\\FileLoc"});
  EXPECT_EQ(r.out, "C:\\FileLoc\n" + drive_.Host("C:\\FileLoc") + "\n") << r;

  // --dir wins over QEL_PROGRAM_DIR.
  fs::create_directories(drive_.Host("C:\\Other"));
  r = RunTool({"--dir", "C:\\Other", "path", "STATUS"});
  EXPECT_EQ(r.out, "C:\\Other\\STATUS\n" + drive_.Host("C:\\Other\\STATUS") + "\n") << r;
}

TEST_F(ToolTest, EnsureCreatesTheMarkersOnce) {
  Result r = RunTool({"ensure", "Data"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  const std::string created = drive_.Read(kDb);
  EXPECT_THAT(created, StartsWith("INTERNAL FLAG = EXISTS!\r\nTDS = "));
  EXPECT_EQ(RunTool({"ensure", "Data"}).code, 0);
  EXPECT_EQ(drive_.Read(kDb), created);

  drive_.Write(kDb, "a=1\r\n");
  EXPECT_EQ(RunTool({"ensure", "Data"}).code, 0);
  EXPECT_EQ(RunTool({"get", "Data", "INTERNAL FLAG"}).out, "EXISTS!\n");
  EXPECT_EQ(RunTool({"get", "Data", "a"}).out, "1\n");
}

TEST_F(ToolTest, CompactKeepsWhatReadersSee) {
  drive_.Write(kDb, "Title\r\n  b = 2   \r\n\r\n=orphan\r\nempty=\r\nB=shadowed\r\na=x=y\r\n");
  const std::string before = RunTool({"list", "Data"}).out;
  const Result r = RunTool({"compact", "Data"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RunTool({"list", "Data"}).out, before);
  EXPECT_EQ(drive_.Read(kDb), "b=2\r\na=x=y\r\n");
}

TEST_F(ToolTest, StatusTabulatesTheRegisteredApplications) {
  drive_.Write("C:\\FileLoc", "STATUS=C:\\Reg\\STATUS\r\n");
  drive_.Write("C:\\Reg\\STATUS",
               "Local ID=7\r\n"
               "Project running=Yes\r\n"
               "Project last login date=12-07-2026\r\n"
               "Project last login time=09:34:12\r\n"
               "Project path=C:\\Apps\\PM\\qel-project-manager.EXE\r\n"
               "Redodo running= yes \r\n"
               "Redodo path=C:\\Apps\\My Redodo\\Redodo.EXE\r\n"
               "Old running=No\r\n");
  const Result r = RunTool({"status"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "NAME     RUNNING  PATH                                LAST LOGIN\n"
            "Project  Yes      C:\\Apps\\PM\\qel-project-manager.EXE  12-07-2026 09:34:12\n"
            "Redodo   Yes      C:\\Apps\\My Redodo\\Redodo.EXE        -\n"
            "Old      No       -                                   -\n");
}

// The tool only reads STATUS: an oversized one is shown, not handed to the repair program
// (which here is recorded at a path where nothing starts, so waiting for it would never end).
TEST_F(ToolTest, StatusReadsAnOversizedStatusWithoutWaitingForRepair) {
  drive_.Write("C:\\FileLoc", "STATUS=C:\\Reg\\STATUS\r\n");
  std::string big = "Redodo running=No\r\nRedodo path=C:\\Nowhere\\Redodo.EXE\r\n";
  for (int i = 0; big.size() <= 40000; ++i) big += "Filler" + std::to_string(i) + "=x\r\n";
  drive_.Write("C:\\Reg\\STATUS", big);
  const Result r = RunTool({"status"}, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("\nRedodo  No       C:\\Nowhere\\Redodo.EXE  -\n"));
  EXPECT_EQ(drive_.Read("C:\\Reg\\STATUS"), big);
}

TEST_F(ToolTest, StatusWithoutStatusDatabankIsNotFound) {
  drive_.Write("C:\\FileLoc", "STATUS=C:\\Reg\\STATUS\r\n");
  ExpectFailure(RunTool({"status"}), 1, "STATUS");
}

// Two tools appending to one list at once: each prints the key that holds its value, and no
// two print the same key.
TEST_F(ToolTest, ConcurrentAppendsPrintTheKeysTheyWrote) {
  constexpr int kAppends = 60;
  auto appender = [&](char name, std::map<std::string, std::string>* printed) {
    for (int i = 0; i < kAppends; ++i) {
      const std::string value = std::string(1, name) + std::to_string(i);
      const Result r = RunTool({"append", "Data", "File", value});
      (*printed)[r.code == 0 ? r.out : "failed " + ::testing::PrintToString(r)] = value;
    }
  };
  std::map<std::string, std::string> printed_a, printed_b;
  std::thread a(appender, 'a', &printed_a);
  std::thread b(appender, 'b', &printed_b);
  a.join();
  b.join();
  std::map<std::string, std::string> expected;  // the list as the printed keys describe it
  for (const auto* printed : {&printed_a, &printed_b}) {
    for (const auto& [key, value] : *printed) expected[key] = value;
  }
  ASSERT_EQ(expected.size(), 2u * kAppends);  // distinct keys, no failures
  std::map<std::string, std::string> listed;
  const std::string list = RunTool({"list", "Data"}).out;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end - at);
    listed[line.substr(0, line.find('=')) + "\n"] = line.substr(line.find('=') + 1);
    at = end + 1;
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.count("File" + std::to_string(2 * kAppends) + "\n"), 1u);
}

// Each command against a missing databank, a missing key or a missing folder: exit 1, and
// nothing created.
TEST_F(ToolTest, MissingDatabankOrKeyIsNotFound) {
  drive_.Write(kDb, "a=1\r\n");
  const struct {
    std::vector<std::string> args;
    std::string mention;
  } cases[] = {
      {{"get", "Nothing", "a"}, "not found"},
      {{"get", "Data", "b"}, "key \"b\""},
      {{"rm", "Nothing", "a"}, "not found"},
      {{"rm", "Data", "b"}, "key \"b\""},
      {{"list", "Nothing"}, "not found"},
      {{"lines", "Nothing"}, "not found"},
      {{"compact", "Nothing"}, "not found"},
      {{"set", "No Folder\\Data", "a", "1"}, "folder"},
      {{"append", "No Folder\\Data", "File", "1"}, "folder"},
      {{"ensure", "No Folder\\Data"}, "folder"},
      {{"--dir", "C:\\No Such Program", "get", "Data", "a"}, "program folder"},
      {{"path", "Q:\\Bank"}, "not mapped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = RunTool(c.args);
    if (c.args[0] == "path") {
      // path prints what it could resolve before saying that the drive has no folder.
      EXPECT_EQ(r.code, 1) << r;
      EXPECT_EQ(r.out, "Q:\\Bank\n");
      EXPECT_THAT(r.err, HasSubstr(c.mention));
      continue;
    }
    ExpectFailure(r, 1, c.mention);
  }
  EXPECT_EQ(drive_.Read(kDb), "a=1\r\n");
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Nothing"));
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\No Folder"));
}

// Arguments refused before anything is written: exit 2, the databank byte for byte as before.
TEST_F(ToolTest, BadArgumentsAreUsageErrorsAndWriteNothing) {
  const std::string content = "a=1\r\nFile1=x\r\n";
  drive_.Write(kDb, content);
  const struct {
    std::vector<std::string> args;
    std::string mention;
  } cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command"},
      {{"--verbose", "get", "Data", "a"}, "unknown option"},
      {{"--dir"}, "--dir"},
      {{"get", "Data"}, "usage: qel-databank [--dir DIR] get DATABANK KEY"},
      {{"set", "Data", "a"}, "set takes"},
      {{"set", "Data", "a", "1", "extra"}, "set takes"},
      {{"status", "extra"}, "no arguments"},
      {{"help", "nope"}, "unknown command"},
      {{"set", "Data", "a=b", "1"}, "holds \"=\""},
      {{"set", "Data", "a\nb", "1"}, "\"a\\nb\" holds a line break"},
      {{"set", "Data", "a\rb", "1"}, "line break"},
      {{"set", "Data", "   ", "1"}, "key is empty"},
      {{"set", "Data", "", "1"}, "key is empty"},
      {{"set", "Data", "a", "two\r\nlines"}, "line break"},
      {{"set", "Data", "a", "x\n"}, "line break"},
      {{"set", "Data", "a", "   "}, "value is empty"},
      {{"append", "Data", "Fi=le", "1"}, "holds \"=\""},
      {{"append", "Data", "File", "a\nb"}, "line break"},
      {{"rm", "Data", "a=1"}, "holds \"=\""},
      {{"get", "Data", "a\n"}, "line break"},
      {{"set", "Folder\\", "a", "1"}, "names no file"},
      {{"set", "Da\nta", "a", "1"}, "line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ExpectFailure(RunTool(c.args), 2, c.mention);
  }
  EXPECT_EQ(drive_.Read(kDb), content);
}

TEST_F(ToolTest, HelpForTheToolAndEachCommand) {
  const Result overview = RunTool({"--help"});
  EXPECT_EQ(overview.code, 0);
  EXPECT_EQ(overview.err, "");
  for (const char* command :
       {"get", "set", "rm", "list", "lines", "append", "path", "ensure", "compact", "status"}) {
    EXPECT_THAT(overview.out, HasSubstr(std::string("\n  ") + command + " ")) << command;
    const Result help = RunTool({"help", command});
    EXPECT_EQ(help.code, 0) << help;
    EXPECT_THAT(help.out, StartsWith(std::string("Usage: qel-databank [--dir DIR] ") + command));
    EXPECT_EQ(RunTool({command, "--help"}).out, help.out) << command;
  }
  EXPECT_EQ(RunTool({"help"}).out, overview.out);
  EXPECT_THAT(RunTool({"help", "set"}).out, HasSubstr("trailing spaces"));
  EXPECT_THAT(overview.out, HasSubstr("Exit status"));
}

TEST_F(ToolTest, LogSwitchesFollowQelLog) {
  drive_.SetEnv("QEL_LOG", "databank");
  EXPECT_EQ(RunTool({"set", "Data", "a", "1"}).code, 0);
  EXPECT_THAT(drive_.Read("C:\\Apps\\PM\\Database_IO.log"), HasSubstr("Set [a]"));
}

// A databank held by another writer for longer than the store waits: the write fails with
// its own exit status and nothing changes.
TEST_F(ToolTest, LockHeldByAnotherWriterFailsTheWrite) {
  drive_.Write(kDb, "a=1\r\n");
  {
    auto holder = platform::LockedFile::Open(kDb, platform::LockedFile::kExclusive, false);
    ASSERT_TRUE(holder) << holder.failure().Text();
    const Result r = RunTool({"set", "Data", "a", "2"});
    ExpectFailure(r, 3, "could not write");
  }
  EXPECT_EQ(drive_.Read(kDb), "a=1\r\n");
  EXPECT_EQ(RunTool({"set", "Data", "a", "2"}).code, 0);
  EXPECT_EQ(drive_.Read(kDb), "a=2\r\n");
}

// Two tools writing different keys of one databank at the same time: every value of the last
// round is there, once. The values grow and shrink, so appends, in-place overwrites and
// whole-file rewrites of the two writers interleave.
TEST_F(ToolTest, TwoToolsWritingAtOnceLoseNothing) {
  constexpr int kSets = 200;
  constexpr int kKeys = 10;
  auto value_for = [](char writer, int i) {
    return std::string(1, writer) + std::string(static_cast<std::size_t>(i % 7) * 3, '-') +
           std::to_string(i);
  };
  auto writer = [&](char name, std::vector<std::string>* failures) {
    for (int i = 0; i < kSets; ++i) {
      const std::string key = std::string(1, name) + std::to_string(i % kKeys);
      const Result r = RunTool({"set", "Data", key, value_for(name, i)});
      if (r.code != 0) failures->push_back(key + ": " + ::testing::PrintToString(r));
    }
  };
  std::vector<std::string> failures_a, failures_b;
  std::thread a(writer, 'a', &failures_a);
  std::thread b(writer, 'b', &failures_b);
  a.join();
  b.join();
  EXPECT_THAT(failures_a, ::testing::IsEmpty());
  EXPECT_THAT(failures_b, ::testing::IsEmpty());

  std::string expected;
  for (char name : {'a', 'b'}) {
    for (int k = 0; k < kKeys; ++k) {
      const int last = kSets - kKeys + k;
      const Result r = RunTool({"get", "Data", std::string(1, name) + std::to_string(k)});
      EXPECT_EQ(r.out, value_for(name, last) + "\n") << name << k;
    }
  }
  const Result list = RunTool({"list", "Data"});
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2 * kKeys) << list;
  // Every key has exactly one line in the file.
  const std::string file = drive_.Read(kDb);
  for (char name : {'a', 'b'}) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string head = "\n" + std::string(1, name) + std::to_string(k) + "=";
      const std::string whole = "\n" + file;
      std::size_t count = 0;
      for (std::size_t at = whole.find(head); at != std::string::npos;
           at = whole.find(head, at + 1)) {
        ++count;
      }
      EXPECT_EQ(count, 1u) << name << k << " in\n" << file;
    }
  }
}

// Options stand before the command or among its arguments; "--" ends them, so a value that
// begins with "-" follows it. Any other word that begins with "-" is refused.
TEST_F(ToolTest, OptionsAfterTheCommandAndDoubleDash) {
  drive_.Write("C:\\Other\\Data", "k=other\r\n");
  drive_.Write(kDb, "k=mine\r\n");
  EXPECT_EQ(RunTool({"get", "Data", "k", "--dir", "C:\\Other"}).out, "other\n");
  EXPECT_EQ(RunTool({"get", "--dir=C:\\Other", "Data", "k"}).out, "other\n");
  EXPECT_EQ(RunTool({"get", "Data", "--help"}).out, RunTool({"help", "get"}).out);

  Result r = RunTool({"set", "Data", "k", "--", "-x"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(RunTool({"get", "Data", "k"}).out, "-x\n");
  r = RunTool({"--", "set", "Data", "--dir", "--json"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(RunTool({"get", "--", "Data", "--dir"}).out, "--json\n");
  EXPECT_EQ(RunTool({"set", "Data", "n", "-"}).code, 0);  // "-" alone is a word
  EXPECT_EQ(RunTool({"get", "Data", "n"}).out, "-\n");

  const std::string before = drive_.Read(kDb);
  r = RunTool({"set", "Data", "k", "-5"});
  EXPECT_EQ(r.code, 2) << r;
  EXPECT_THAT(r.err, HasSubstr("unknown option \"-5\""));
  EXPECT_THAT(r.err, HasSubstr("--"));
  ExpectFailure(RunTool({"get", "Data", "k", "--dir"}), 2, "--dir needs a folder");
  EXPECT_EQ(drive_.Read(kDb), before);
}

TEST_F(ToolTest, VersionPrintsTheRelease) {
  const Result r = RunTool({"--version"});
  EXPECT_EQ(r.code, 0) << r;
  // (std::regex: GoogleTest's own regular expressions are simpler on Windows.)
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(R"(qel-databank \(QEL Project Manager v100\) [0-9]+\.[0-9]+\.[0-9]+\n)")))
      << r.out;
  EXPECT_EQ(r.err, "");
}

// Messages that name a databank or a folder give its drive path and its host path.
TEST_F(ToolTest, MessagesGiveTheHostPath) {
  const struct {
    std::vector<std::string> args;
    std::string drive_path;
  } cases[] = {
      {{"--dir", "C:\\Apps\\Nope", "get", "Data", "a"}, "C:\\Apps\\Nope"},
      {{"get", "Nothing", "a"}, "C:\\Apps\\PM\\Nothing"},
      {{"list", "Sub\\Nothing"}, "C:\\Apps\\PM\\Sub\\Nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = RunTool(c.args);
    ExpectFailure(r, 1, c.drive_path);
    EXPECT_THAT(r.err, HasSubstr("host path " + drive_.Host(c.drive_path)));
  }
}

// The family counts a value equal apart from letter case as stored: nothing is written, and
// the person who typed another case is told.
TEST_F(ToolTest, SetThatChangesOnlyLetterCaseSaysUnchanged) {
  drive_.Write(kDb, "k=YES\r\n");
  Result r = RunTool({"set", "Data", "K", "yes"});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("qel-databank: unchanged: "));
  EXPECT_THAT(r.err, HasSubstr("\"YES\""));
  EXPECT_EQ(drive_.Read(kDb), "k=YES\r\n");
  r = RunTool({"set", "Data", "k", "YES"});  // the very value: nothing to say
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "");
}

// A get that meets the key with an empty value removes its line, as every reader of the
// family does, and says so.
TEST_F(ToolTest, GetThatTidiesAnEmptyValueSaysSo) {
  drive_.Write(kDb, "a=1\r\nx=\r\n");
  const Result r = RunTool({"get", "Data", "x"});
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("removed the lines of key \"x\""));
  EXPECT_THAT(r.err, HasSubstr("key \"x\" not found"));
  EXPECT_EQ(drive_.Read(kDb), "a=1\r\n");
  // A key that is simply missing gets the one line.
  ExpectFailure(RunTool({"get", "Data", "y"}), 1, "key \"y\" not found");
}

}  // namespace
}  // namespace qel
