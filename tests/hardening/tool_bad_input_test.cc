// Bad input and faults through the real qel-databank: for each case, what the user sees
// (stdout, stderr, exit status) and what stays intact. The tool must never crash or hang,
// never change an entry it was not asked to change, and say in one line what it could not do.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "hardening.h"
#include "support/scratch.h"

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kData = "C:\\Apps\\PM\\Data";

class ToolBadInputTest : public ::testing::Test {
 protected:
  ToolBadInputTest() {
    drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM");
    drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    fs::create_directories(drive_.Host("C:\\TEMP"));
  }
  ~ToolBadInputTest() override { immutables_.RestoreAll(); }

  // Makes a file or folder immutable, or skips the test where that cannot be done.
  bool MakeImmutable(const std::string& drive_path) {
    return immutables_.Set(drive_.Host(drive_path));
  }

  std::string Read(const std::string& drive_path = kData) const { return drive_.Read(drive_path); }

  qel::testing::ScratchDrive drive_;
  Immutables immutables_;
};

#define SKIP_UNLESS_IMMUTABLE(drive_path)        \
  if (!MakeImmutable(drive_path))                \
  GTEST_SKIP() << "cannot make " << (drive_path) \
               << " immutable here (chattr +i needs root and a file system that has it)"

// A failure as the user sees it: nothing on stdout, one line on stderr naming the tool and
// holding each of mentions.
void ExpectFailure(const RunResult& r, int code, const std::vector<std::string>& mentions) {
  EXPECT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.code, code) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_THAT(r.err, StartsWith("qel-databank: ")) << r;
  for (const std::string& mention : mentions) EXPECT_THAT(r.err, HasSubstr(mention)) << r;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r;
}
void ExpectFailure(const RunResult& r, int code, const std::string& mention) {
  ExpectFailure(r, code, std::vector<std::string>{mention});
}

void ExpectSuccess(const RunResult& r, const std::string& out = "") {
  EXPECT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_EQ(r.out, out) << r;
}

// The reader's view of before with key set to value ("" removes it).
std::map<std::string, std::string> With(std::map<std::string, std::string> view,
                                        const std::string& key, const std::string& value) {
  if (value.empty()) {
    view.erase(ToUpper(key));
  } else {
    view[ToUpper(key)] = value;
  }
  return view;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// ---- Binary and NUL-laden databanks

struct BinaryCase {
  const char* name;
  std::string bytes;
};
void PrintTo(const BinaryCase& c, std::ostream* os) { *os << c.name; }

class BinaryDatabankTest : public ToolBadInputTest,
                           public ::testing::WithParamInterface<BinaryCase> {};

// Every command reads and writes such a file without crashing; every write changes only the
// entry it names, the in-place write only its bytes, and bytes of other lines survive.
TEST_P(BinaryDatabankTest, EveryCommandKeepsTheOtherEntries) {
  const std::string& bytes = GetParam().bytes;
  drive_.Write(kData, bytes);
  const auto view = ReaderView(bytes);
  ASSERT_EQ(ValueIn(bytes, "A"), "1");
  ASSERT_EQ(ValueIn(bytes, "B"), "2");

  ExpectSuccess(RunTool({"get", "Data", "a"}), "1\n");
  const RunResult list = RunTool({"list", "Data"});
  ExpectSuccess(list, list.out);
  EXPECT_THAT(list.out, HasSubstr("A=1\n"));
  EXPECT_THAT(list.out, HasSubstr("B=2\n"));
  ExpectSuccess(RunTool({"lines", "Data"}), RunTool({"lines", "Data"}).out);
  EXPECT_EQ(Read(), bytes) << "reading changed the file";

  // In place: only the value's byte changes.
  ExpectSuccess(RunTool({"set", "Data", "B", "3"}));
  std::string expected = bytes;
  const std::size_t b_at = expected.rfind("B=2");
  ASSERT_NE(b_at, std::string::npos);
  expected[b_at + 2] = '3';
  EXPECT_EQ(Read(), expected);

  // A rewrite, a serial append and a removal: the reader's view changes by the one entry.
  ExpectSuccess(RunTool({"set", "Data", "A", "a much longer value than before"}));
  auto want = With(With(view, "B", "3"), "A", "a much longer value than before");
  EXPECT_EQ(ReaderView(Read()), want);
  ExpectSuccess(RunTool({"append", "Data", "Serial", "x"}), "Serial1\n");
  want = With(want, "Serial1", "x");
  EXPECT_EQ(ReaderView(Read()), want);
  ExpectSuccess(RunTool({"rm", "Data", "b"}));
  EXPECT_EQ(ReaderView(Read()), With(want, "B", ""));
  ExpectSuccess(RunTool({"compact", "Data"}));
  EXPECT_EQ(ReaderView(Read()), With(want, "B", ""));
}

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// NUL bytes before, in and after entries, and no line end at the end.
std::string NulLaden() {
  static constexpr char kBytes[] = "\0\0\0\r\nA=1\r\nN\0UL=va\0lue\r\n\0=\0\r\nB=2";
  return std::string(kBytes, sizeof kBytes - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, BinaryDatabankTest,
    ::testing::Values(BinaryCase{"AllByteValues",
                                 "A=1\r\n" + AllBytes() + "\r\nB=2\r\n" + AllBytes()},
                      BinaryCase{"NulLaden", NulLaden()},
                      BinaryCase{"RandomBytes", RandomBytes(65536, 7) + "\r\nA=1\r\nB=2\r\n" +
                                                    RandomBytes(4096, 8)},
                      BinaryCase{"LoneLineEnds", "x\rA=1\n\n\r\rB=2\ry=\nz"}),
    [](const ::testing::TestParamInfo<BinaryCase>& info) { return info.param.name; });

// ---- A databank that is a folder

// Reads find a folder, not a databank; writes can neither create the file nor write it; the
// folder stays as it was.
TEST_F(ToolBadInputTest, DatabankThatIsAFolder) {
  fs::create_directories(drive_.Host(kData));
  const std::string is_folder =
      "databank \"Data\" (C:\\Apps\\PM\\Data, host path " + drive_.Host(kData) + ") is a folder";
  const std::vector<std::string> cannot_write = {"could not write",
                                                 "it is a folder, not a databank file"};
  const struct {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"get", "Data", "k"}, 1, {is_folder}},
      {{"list", "Data"}, 1, {is_folder}},
      {{"lines", "Data"}, 1, {is_folder}},
      {{"rm", "Data", "k"}, 1, {is_folder}},
      {{"compact", "Data"}, 1, {is_folder}},
      {{"set", "Data", "k", "v"}, 3, cannot_write},
      {{"append", "Data", "File", "v"}, 3, cannot_write},
      {{"ensure", "Data"}, 3, cannot_write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ExpectFailure(RunTool(c.args), c.code, c.mentions);
  }
  EXPECT_TRUE(fs::is_directory(drive_.Host(kData)));
  EXPECT_TRUE(fs::is_empty(drive_.Host(kData)));
}

// A pipe, a device or a link in a circle where a databank should be: nothing waits on them,
// nothing is written through them, and the message says what is there. A link that leads
// nowhere is read as nothing; a write creates the file it names, as for any linked databank.
TEST_F(ToolBadInputTest, DatabankThatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(drive_.Host("C:\\Apps\\PM\\Pipe").c_str(), 0666), 0);
  fs::create_symlink(drive_.Host("C:\\Apps\\PM\\Loop"), drive_.Host("C:\\Apps\\PM\\Loop"));
  RunOptions quick;
  quick.deadline = std::chrono::seconds(30);
  for (const std::string name : {"Pipe", "Loop", "Z:\\dev\\zero", "Z:\\dev\\null"}) {
    SCOPED_TRACE(name);
    ExpectFailure(RunTool({"get", name, "k"}, quick), 1, "is not a regular file");
    ExpectFailure(RunTool({"list", name}, quick), 1, "is not a regular file");
    ExpectFailure(RunTool({"set", name, "k", "v"}, quick), 3, "is not a regular file");
    ExpectFailure(RunTool({"append", name, "F", "v"}, quick), 3, "is not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(drive_.Host("C:\\Apps\\PM\\Pipe")));

  fs::create_symlink(drive_.Host("C:\\Apps\\PM\\Target"), drive_.Host("C:\\Apps\\PM\\Link"));
  ExpectFailure(RunTool({"get", "Link", "k"}, quick), 1, "is not a regular file");
  ExpectSuccess(RunTool({"set", "Link", "k", "v"}, quick));
  EXPECT_EQ(Read("C:\\Apps\\PM\\Target"), "k=v\r\n");
  EXPECT_TRUE(fs::is_symlink(drive_.Host("C:\\Apps\\PM\\Link")));
}

// ---- Read-only databanks

// Every write refused with the reason (a value for an existing key, narrower or wider, a new
// key, a removal, ...); reads go on; not a byte changes. A file's permission bits hold for
// root too.
void ExpectReadOnly(const std::string& before, const std::function<std::string()>& read) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"set", "Data", "k", "2"},
                                             {"set", "Data", "k", "a wider value"},
                                             {"set", "Data", "new", "1"},
                                             {"rm", "Data", "k"},
                                             {"append", "Data", "File", "x"},
                                             {"compact", "Data"},
                                             {"ensure", "Data"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExpectFailure(
        RunTool(args), 3,
        std::vector<std::string>{"could not write", "no write access (read-only file or folder)"});
    EXPECT_EQ(read(), before);
  }
  ExpectSuccess(RunTool({"get", "Data", "k"}), "1\n");
}

TEST_F(ToolBadInputTest, ReadOnlyDatabankByItsPermissions) {
  const std::string before = "k=1\r\n  padded =  x  \r\n\r\n";
  drive_.Write(kData, before);
  ASSERT_EQ(chmod(drive_.Host(kData).c_str(), 0444), 0);
  ExpectReadOnly(before, [&] { return Read(); });
}

TEST_F(ToolBadInputTest, ReadOnlyDatabankImmutable) {
  const std::string before = "k=1\r\n  padded =  x  \r\n\r\n";
  drive_.Write(kData, before);
  SKIP_UNLESS_IMMUTABLE(kData);
  ExpectReadOnly(before, [&] { return Read(); });
}

// ---- A folder that cannot be written

// The file itself may still be written in place and appended to; what needs a new file in
// the folder (a new databank, a rewrite's new copy) fails, saying which file could not be
// made, and the old content stays.
TEST_F(ToolBadInputTest, FolderWithoutWritePermission) {
  const std::string before = "k=1\r\nother=x\r\n";
  drive_.Write("C:\\Locked\\Data", before);
  SKIP_UNLESS_IMMUTABLE("C:\\Locked");

  ExpectFailure(RunTool({"set", "C:\\Locked\\New", "k", "v"}), 3,
                "cannot open for writing C:\\Locked\\New: Operation not permitted");
  ExpectFailure(RunTool({"set", "C:\\Locked\\Data", "k", "a wider value"}), 3,
                "cannot create C:\\Locked\\.Data.");
  ExpectFailure(RunTool({"rm", "C:\\Locked\\Data", "other"}), 3, "cannot create");
  EXPECT_EQ(Read("C:\\Locked\\Data"), before);
  EXPECT_EQ(FolderNames(drive_.Host("C:\\Locked")), std::vector<std::string>{"Data"});

  ExpectSuccess(RunTool({"set", "C:\\Locked\\Data", "k", "2"}));
  ExpectSuccess(RunTool({"set", "C:\\Locked\\Data", "added", "3"}));
  EXPECT_EQ(Read("C:\\Locked\\Data"), "k=2\r\nother=x\r\nadded=3\r\n");
}

// The same folder for a user whom its permission bits bind.
TEST_F(ToolBadInputTest, FolderWithoutWritePermissionForAnotherUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  const std::string before = "k=1\r\nother=x\r\n";
  drive_.Write("C:\\Locked\\Data", before);
  OpenToEveryone(drive_.c_root() + "/..");
  ASSERT_EQ(chmod(drive_.Host("C:\\Locked").c_str(), 0555), 0);
  RunOptions nobody;
  nobody.as_nobody = true;

  ExpectFailure(RunTool({"set", "C:\\Locked\\New", "k", "v"}, nobody), 3,
                "cannot open for writing C:\\Locked\\New: Permission denied");
  ExpectFailure(RunTool({"set", "C:\\Locked\\Data", "k", "a wider value"}, nobody), 3,
                "cannot create C:\\Locked\\.Data.");
  EXPECT_EQ(Read("C:\\Locked\\Data"), before);
  ExpectSuccess(RunTool({"set", "C:\\Locked\\Data", "k", "2"}, nobody));
  EXPECT_EQ(Read("C:\\Locked\\Data"), "k=2\r\nother=x\r\n");
}

// The temporary folder, where a rewrite claims its swap file, cannot be written.
TEST_F(ToolBadInputTest, TemporaryFolderWithoutWritePermission) {
  const std::string before = "k=1\r\nother=x\r\n";
  drive_.Write(kData, before);
  SKIP_UNLESS_IMMUTABLE("C:\\TEMP");
  ExpectFailure(RunTool({"set", kData, "k", "a wider value"}), 3,
                "cannot create C:\\TEMP\\DSP.PM.Data.TMP: Operation not permitted");
  EXPECT_EQ(Read(), before);
  ExpectSuccess(RunTool({"set", kData, "k", "2"}));  // in place needs no swap file
}

// ---- A STATUS databank of several megabytes

TEST_F(ToolBadInputTest, StatusOfSeveralMegabytes) {
  std::string status = "Local ID=7\r\n";
  for (int i = 0; i < 60000; ++i) {
    status += "Junk " + std::to_string(i) + " padding=" + std::string(80, 'x') + "\r\n";
    if (i % 20000 == 0) {
      const std::string app = "App" + std::to_string(i);
      status += app + " running=Yes\r\n" + app + " path=C:\\Apps\\" + app + "\\" + app + ".EXE\r\n";
    }
  }
  ASSERT_GT(status.size(), 5u << 20);
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=C:\\Apps\\PM\\STATUS\r\n");
  drive_.Write("C:\\Apps\\PM\\STATUS", status);

  const RunResult shown = RunTool({"status"});
  ExpectSuccess(shown, shown.out);
  EXPECT_THAT(shown.out, HasSubstr("App40000  Yes"));
  ExpectSuccess(RunTool({"get", "STATUS", "app40000 PATH"}), "C:\\Apps\\App40000\\App40000.EXE\n");

  // In place at the end of the file, then a rewrite of it all: nothing else changes.
  const auto view = ReaderView(status);
  ExpectSuccess(RunTool({"set", "STATUS", "App40000 running", "No"}));
  EXPECT_EQ(Read("C:\\Apps\\PM\\STATUS").size(), status.size());
  ExpectSuccess(RunTool({"set", "STATUS", "App0 running", "Yes, for a long time now"}));
  EXPECT_EQ(ReaderView(Read("C:\\Apps\\PM\\STATUS")),
            With(With(view, "App40000 running", "No"), "App0 running", "Yes, for a long time now"));
  ExpectSuccess(RunTool({"compact", "STATUS"}));
  EXPECT_EQ(ReaderView(Read("C:\\Apps\\PM\\STATUS")),
            With(With(view, "App40000 running", "No"), "App0 running", "Yes, for a long time now"));
}

// ---- Keys and values at the limits

TEST_F(ToolBadInputTest, KeysAndValuesAtTheLimits) {
  // Arguments of up to 100 KiB (the system allows 128 KiB per argument).
  const std::string long_value = std::string(100 << 10, 'v') + "=end";
  const std::string long_key = "K" + std::string(100 << 10, 'k');
  const std::map<std::string, std::string> cases = {
      {"long value", long_value},
      {long_key, "long key"},
      {"equals", "a=b = c="},
      {"leading equals", "=x"},
      {"Caf\xe9", "\xff\xfe\x80\x81 latin-1"},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "\xe6\x97\xa5\xe6\x9c\xac utf-8"},
      {"controls",
       "a\tb\x01\x7f"
       "c"},
  };
  for (const auto& [key, value] : cases) {
    ExpectSuccess(RunTool({"set", "Data", key, value}));
  }
  for (const auto& [key, value] : cases) {
    ExpectSuccess(RunTool({"get", "Data", key}), value + "\n");
  }
  // Letter case folds for ASCII letters only: "CAF\xe9" finds "Caf\xe9", "caf\xc9" does not.
  ExpectSuccess(RunTool({"get", "Data", "CAF\xe9"}), cases.at("Caf\xe9") + "\n");
  ExpectFailure(RunTool({"get", "Data", "caf\xc9"}), 1, "not found");

  // Each value made wider (a rewrite) and narrower (in place): the others stay as they were.
  std::map<std::string, std::string> now = cases;
  for (const auto& [key, value] : cases) {
    for (const std::string& next : {value + value.substr(0, 10) + "+", std::string("s")}) {
      ExpectSuccess(RunTool({"set", "Data", key, next}));
      now[key] = next;
      std::map<std::string, std::string> want;
      for (const auto& [k, v] : now) want[ToUpper(k)] = v;
      EXPECT_EQ(ReaderView(Read()), want) << key;
    }
  }

  // Refused, and nothing written.
  const std::string before = Read();
  ExpectFailure(RunTool({"set", "Data", "a=b", "v"}), 2, "holds \"=\"");
  ExpectFailure(RunTool({"set", "Data", "k", "line\nbreak"}), 2, "holds a line break");
  ExpectFailure(RunTool({"set", "Data", "k\r", "v"}), 2, "holds a line break");
  EXPECT_EQ(Read(), before);
}

// A line of several megabytes in a file: read, passed over, written in place and rewritten.
TEST_F(ToolBadInputTest, LineOfSeveralMegabytes) {
  const std::string huge(5 << 20, 'h');
  drive_.Write(kData, "first=1\r\nhuge=" + huge + "\r\nlast=2");
  ExpectSuccess(RunTool({"get", "Data", "huge"}), huge + "\n");
  ExpectSuccess(RunTool({"get", "Data", "last"}), "2\n");
  ExpectSuccess(RunTool({"set", "Data", "after", "3"}));
  EXPECT_EQ(Read(), "first=1\r\nhuge=" + huge + "\r\nlast=2\r\nafter=3\r\n");
  ExpectSuccess(RunTool({"set", "Data", "huge", "small"}));
  ExpectSuccess(RunTool({"get", "Data", "huge"}), "small\n");
  EXPECT_EQ(Read().size(), 9 + 5 + huge.size() + 2 + 8 + 9);
  ExpectSuccess(RunTool({"set", "Data", "first", "wider than before"}));
  EXPECT_EQ(ReaderView(Read()),
            (std::map<std::string, std::string>{
                {"FIRST", "wider than before"}, {"HUGE", "small"}, {"LAST", "2"}, {"AFTER", "3"}}));
}

// ---- The root databank C:\FileLoc missing, empty or unreadable

struct RootCase {
  const char* name;
  std::function<void(qel::testing::ScratchDrive&)> make;
  bool as_nobody;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

class RootDatabankTest : public ToolBadInputTest, public ::testing::WithParamInterface<RootCase> {};

// Databanks by relative name and by drive path are still read and written, and the STATUS
// registry is found at its default place (the user's own temporary folder C:\Temp); an
// unusable root databank stays as it was.
TEST_P(RootDatabankTest, ToolWorksWithoutIt) {
  const RootCase& c = GetParam();
  if (c.as_nobody && !IsRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  drive_.Write("C:\\Temp\\STATUS", "Tool running=Yes\r\nTool path=C:\\Apps\\T\\T.EXE\r\n");
  fs::remove(drive_.Host("C:\\FileLoc"));
  c.make(drive_);
  const bool file_before = fs::is_regular_file(drive_.Host("C:\\FileLoc"));
  const std::string before = file_before ? Read("C:\\FileLoc") : "";
  if (c.as_nobody) OpenToEveryone(drive_.c_root() + "/..");
  if (c.as_nobody) chmod(drive_.Host("C:\\FileLoc").c_str(), 0);
  RunOptions options;
  options.as_nobody = c.as_nobody;

  ExpectSuccess(RunTool({"set", "Data", "k", "v"}, options));
  ExpectSuccess(RunTool({"get", "Data", "k"}, options), "v\n");
  ExpectSuccess(RunTool({"set", kData, "k", "a wider value"}, options));
  ExpectSuccess(RunTool({"get", kData, "k"}, options), "a wider value\n");
  const RunResult status = RunTool({"status"}, options);
  EXPECT_FALSE(status.timed_out) << status;
  EXPECT_EQ(status.code, 0) << status;
  EXPECT_THAT(status.out, HasSubstr("Tool  Yes      C:\\Apps\\T\\T.EXE"));
  if (c.as_nobody) {
    // The tree was opened to every user: STATUS is shown, with the warning that the programs
    // start nothing it names.
    EXPECT_THAT(status.err, HasSubstr("qel-databank: warning: the STATUS databank is not "
                                      "trusted, so the programs start none of its applications: "
                                      "untrusted C:\\Temp\\STATUS: folder ["));
    EXPECT_THAT(status.err, HasSubstr("] may be written by every user and is not sticky\n"));
  } else {
    EXPECT_EQ(status.err, "") << status;
  }

  if (fs::is_directory(drive_.Host("C:\\FileLoc"))) {
    EXPECT_TRUE(fs::is_empty(drive_.Host("C:\\FileLoc")));
  } else if (c.as_nobody) {
    chmod(drive_.Host("C:\\FileLoc").c_str(), 0644);
    EXPECT_EQ(Read("C:\\FileLoc"), before);
  } else {
    // Missing or empty: the store records what it found, as every program of the family does.
    EXPECT_EQ(ValueIn(Read("C:\\FileLoc"), "Temporary path"), "C:\\Temp");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, RootDatabankTest,
    ::testing::Values(
        RootCase{"Missing", [](qel::testing::ScratchDrive&) {}, false},
        RootCase{"Empty", [](qel::testing::ScratchDrive& d) { d.Write("C:\\FileLoc", ""); }, false},
        RootCase{"Binary",
                 [](qel::testing::ScratchDrive& d) { d.Write("C:\\FileLoc", RandomBytes(999, 3)); },
                 false},
        RootCase{
            "AFolder",
            [](qel::testing::ScratchDrive& d) { fs::create_directories(d.Host("C:\\FileLoc")); },
            false},
        RootCase{"Unreadable",
                 [](qel::testing::ScratchDrive& d) {
                   d.Write("C:\\FileLoc", "Temporary path=C:\\Elsewhere\r\n");
                 },
                 true}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return info.param.name; });

// ---- An unmapped drive letter

TEST_F(ToolBadInputTest, UnmappedDriveLetter) {
  const std::string unmapped =
      "the drive Q: of databank \"Q:\\Data\" is not mapped to a host "
      "folder (set QEL_DRIVE_Q)";
  for (const auto& args : std::vector<std::vector<std::string>>{{"get", "Q:\\Data", "k"},
                                                                {"list", "Q:\\Data"},
                                                                {"set", "Q:\\Data", "k", "v"},
                                                                {"rm", "Q:\\Data", "k"},
                                                                {"append", "Q:\\Data", "F", "v"},
                                                                {"ensure", "Q:\\Data"},
                                                                {"compact", "Q:\\Data"},
                                                                {"lines", "Q:\\Data"}}) {
    SCOPED_TRACE(args[0]);
    ExpectFailure(RunTool(args), 1, unmapped);
  }
  // The temporary folder on an unmapped drive: a rewrite cannot claim its swap file.
  drive_.Write("C:\\FileLoc", "Temporary path=Q:\\TEMP\r\n");
  drive_.Write(kData, "k=1\r\n");
  ExpectFailure(RunTool({"set", kData, "k", "a wider value"}), 3,
                "cannot create Q:\\TEMP\\DSP.PM.Data.TMP");
  EXPECT_EQ(Read(), "k=1\r\n");
}

// ---- Names with blanks, "..", and shell characters

// Such a name is one file name: nothing is ever handed to a shell, so no marker file appears.
TEST_F(ToolBadInputTest, NamesWithBlanksDotsAndShellCharacters) {
  const std::string outside = fs::path(drive_.c_root()).parent_path().string();
  const std::string odd = "Odd; touch MARK1 $(touch MARK2) `touch MARK3` | tee MARK4 & 'x' \"y\"";
  fs::create_directories(drive_.Host("C:\\Apps\\My Data"));
  const std::string databank = "C:\\Apps\\My Data\\..\\" + odd;
  RunOptions here;
  here.cwd = outside;

  ExpectSuccess(RunTool({"set", databank, "key; rm -rf /", "$(touch MARK5)"}, here));
  ExpectSuccess(RunTool({"get", databank, "key; rm -rf /"}, here), "$(touch MARK5)\n");
  ExpectSuccess(RunTool({"append", databank, "File`touch MARK6`", "v"}, here),
                "File`touch MARK6`1\n");
  ExpectSuccess(RunTool({"--dir", "C:\\Apps\\My Data\\..", "get", odd, "key; rm -rf /"}, here),
                "$(touch MARK5)\n");
  EXPECT_EQ(Read("C:\\Apps\\" + odd), "key; rm -rf /=$(touch MARK5)\r\nFile`touch MARK6`1=v\r\n");

  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() == 5 && name.starts_with("MARK")) << entry.path();
  }
}

// ---- Swap files that are not what they should be

class SwapFileTest : public ToolBadInputTest {
 protected:
  static constexpr const char* kSwap = "C:\\TEMP\\DSP.PM.Data.TMP";
  static constexpr const char* kBefore = "k=1\r\nother=x\r\n";
  void SetUp() override { drive_.Write(kData, kBefore); }
  std::string Log() const { return Read("C:\\Apps\\PM\\Database_IO.log"); }
};

// A symbolic link at the swap name (here: to the databank itself) is another writer's swap
// file as far as the store can tell: after the conflict time-out the link is removed, never
// what it points at, and the write goes on.
TEST_F(SwapFileTest, SymbolicLinkIsRemovedNotFollowed) {
  fs::create_symlink(drive_.Host(kData), drive_.Host(kSwap));
  ExpectSuccess(RunTool({"set", kData, "k", "a wider value"}));
  EXPECT_EQ(Read(), "other=x\r\nk=a wider value\r\n");
  EXPECT_FALSE(drive_.Exists(kSwap));
  EXPECT_THAT(Log(), HasSubstr("!!! Swap conflict [C:\\TEMP\\DSP.PM.Data.TMP] TIMEOUT. File "
                               "removed."));
}

// A swap name that can never be removed: the write is given up after the time-out, says which
// file stood in the way, and the old content stays.
TEST_F(SwapFileTest, FolderAtTheSwapNameGivesTheWriteUp) {
  fs::create_directories(drive_.Host(kSwap));
  ExpectFailure(RunTool({"set", kData, "k", "a wider value"}), 3,
                "cannot remove C:\\TEMP\\DSP.PM.Data.TMP: Is a directory");
  EXPECT_EQ(Read(), kBefore);
  EXPECT_TRUE(fs::is_directory(drive_.Host(kSwap)));
  EXPECT_THAT(Log(), HasSubstr("TIMEOUT. File cannot be removed. Write given up."));
}

TEST_F(SwapFileTest, SwapFileThatCanNeverBeDeleted) {
  drive_.Write(kSwap, "4242\r\n");
  SKIP_UNLESS_IMMUTABLE(kSwap);
  ExpectFailure(RunTool({"rm", kData, "other"}), 3,
                "cannot remove C:\\TEMP\\DSP.PM.Data.TMP: Operation not permitted");
  EXPECT_EQ(Read(), kBefore);
  EXPECT_EQ(Read(kSwap), "4242\r\n");
  EXPECT_THAT(Log(), HasSubstr("TIMEOUT. File cannot be removed. Write given up."));
  // Writes that need no swap file go on.
  ExpectSuccess(RunTool({"set", kData, "k", "2"}));
}

// ---- A disk that fills

class FullDiskToolTest : public ToolBadInputTest {
 protected:
  void SetUp() override {
    disk_ = fs::path(drive_.c_root()).parent_path().string() + "/d";
    fs::create_directories(disk_);
    const std::string why = MountSmallTmpfs(disk_, 256 << 10);
    if (!why.empty()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << why << ")";
    mounted_ = true;
    drive_.SetEnv("QEL_DRIVE_D", disk_);
  }
  void TearDown() override {
    if (mounted_) Unmount(disk_);
  }

  // Fills the disk with a file of its own, to the last byte it takes.
  void Fill() {
    const int fd = open((disk_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }

  std::string disk_;
  bool mounted_ = false;
};

// The rewrite's new copy cannot be written: the old file stays whole, no part of the copy
// is left, and the message says the disk is full. An append that does not fit is taken back
// whole (no cut line), while an in-place write, which needs no room, still succeeds. Once
// there is room again every write succeeds.
TEST_F(FullDiskToolTest, OldContentSurvives) {
  std::string before;
  for (int i = 0; i < 1000; ++i)
    before += "Key" + std::to_string(i) + "=" + std::string(60, 'v') + "\r\n";
  const std::string data = disk_ + "/Data";
  {
    const int fd = open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, before.data(), before.size()), static_cast<ssize_t>(before.size()));
    close(fd);
  }
  Fill();
  const auto read_host = [&] {
    std::ifstream in(data, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  ExpectFailure(RunTool({"set", "D:\\Data", "Key1", std::string(100, 'w')}), 3,
                "No space left on device");
  EXPECT_EQ(read_host(), before);
  ExpectFailure(RunTool({"set", "D:\\Data", "New", std::string(5000, 'n')}), 3,
                "cannot write D:\\Data: No space left on device");
  EXPECT_EQ(read_host(), before);
  ExpectFailure(RunTool({"rm", "D:\\Data", "Key2"}), 3, "No space left on device");
  EXPECT_EQ(read_host(), before);
  EXPECT_EQ(FolderNames(disk_), (std::vector<std::string>{"Data", "filler"}));

  ExpectSuccess(RunTool({"set", "D:\\Data", "Key3", "short"}));
  const auto view = ReaderView(before);
  EXPECT_EQ(ReaderView(read_host()), With(view, "Key3", "short"));

  fs::remove(disk_ + "/filler");
  ExpectSuccess(RunTool({"set", "D:\\Data", "Key1", std::string(100, 'w')}));
  ExpectSuccess(RunTool({"set", "D:\\Data", "New", std::string(5000, 'n')}));
  EXPECT_EQ(ReaderView(read_host()),
            With(With(With(view, "Key3", "short"), "Key1", std::string(100, 'w')), "New",
                 std::string(5000, 'n')));
}

}  // namespace
}  // namespace qel::hardening
