// The store's promises under concurrent and hostile use, through the real qel-databank,
// qel-project-manager and redodo: a read never removes a value stored meanwhile, appenders
// print the keys they wrote, managers started together record each file once, a rewrite keeps
// a shared databank's group, a refused read is said as one, memory stays bounded, and links
// planted in a shared folder are not followed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hardening.h"
#include "support/child_process.h"
#include "support/program_fixture.h"
#include "support/scratch.h"

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;
using qel::testing::ChildProcess;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kData = "C:\\Apps\\PM\\Data";
constexpr unsigned kNobody = 65534;

// Whether this build runs under a sanitizer, which cannot live within a small address space.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// qel-databank with args, started and left running.
ChildProcess::Launch Tool(const std::vector<std::string>& args) {
  return {.program = QEL_DATABANK_BIN, .args = args};
}

// qel-databank with args in an address space of at most `bytes` (prlimit), when the build
// allows it; plainly otherwise.
RunResult RunToolWithin(std::size_t bytes, const std::vector<std::string>& args) {
  if (kSanitized) return RunTool(args);
  std::vector<std::string> limited = {"--as=" + std::to_string(bytes), QEL_DATABANK_BIN};
  limited.insert(limited.end(), args.begin(), args.end());
  return ChildProcess::Run({.program = "/usr/bin/prlimit", .args = limited}, seconds(60));
}

// Opens the folders from host up to the scratch drive's own folder to every user (search and
// read), leaving the files' modes as they are.
void OpenTheWay(const qel::testing::ScratchDrive& drive, const std::string& host) {
  const fs::path top = fs::path(drive.c_root()).parent_path();
  for (fs::path p = host;; p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (p == top || p == p.parent_path()) break;
  }
}

class StorePromiseTest : public ::testing::Test {
 protected:
  StorePromiseTest() {
    drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM");
    drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    fs::create_directories(drive_.Host("C:\\TEMP"));
  }
  qel::testing::ScratchDrive drive_;
};

// ---- A read removes only what is still empty

// A get that finds "k=" and a set of k running at the same moment: whichever wins, the value
// the set stored (and reported as stored) stays.
TEST_F(StorePromiseTest, AReadNeverRemovesAValueStoredMeanwhile) {
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    drive_.Write(kData, "a=1\r\nk=\r\n");
    ChildProcess get(Tool({"get", "Data", "k"}));
    ChildProcess set(Tool({"set", "Data", "k", "5"}));
    const ChildProcess::Result set_result = set.Wait(seconds(30));
    const ChildProcess::Result get_result = get.Wait(seconds(30));
    ASSERT_EQ(set_result.code, 0) << set_result;
    ASSERT_TRUE(get_result.code == 0 || get_result.code == 1) << get_result;
    ASSERT_EQ(ValueIn(drive_.Read(kData), "k"), "5")
        << "trial " << trial << ": the set reported success, the value is gone: ["
        << drive_.Read(kData) << "]";
  }
}

// ---- Appenders print what they wrote

TEST_F(StorePromiseTest, FourAppendersPrintDistinctKeysEachHoldingItsValue) {
  constexpr int kAppenders = 4;
  constexpr int kAppends = 40;
  std::vector<std::map<std::string, std::string>> printed(kAppenders);  // key -> value
  std::vector<std::thread> threads;
  for (int w = 0; w < kAppenders; ++w) {
    threads.emplace_back([w, &printed] {
      for (int i = 0; i < kAppends; ++i) {
        const std::string value = "same value " + std::to_string(i % 3);
        const RunResult r = RunTool({"append", "Data", "File", value});
        printed[w][r.code == 0 ? r.out : "failed " + ::testing::PrintToString(r)] = value;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::map<std::string, std::string> all;
  for (const auto& mine : printed) {
    for (const auto& [key, value] : mine) {
      EXPECT_TRUE(all.emplace(key, value).second) << "printed twice: " << key;
    }
  }
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kAppenders * kAppends));
  const std::string bytes = drive_.Read(kData);
  for (const auto& [printed_key, value] : all) {
    ASSERT_TRUE(printed_key.ends_with("\n")) << printed_key;
    const std::string key = printed_key.substr(0, printed_key.size() - 1);
    EXPECT_EQ(ValueIn(bytes, key), value) << key;
  }
}

// ---- A rewrite keeps a shared databank shared

// A databank shared by a group (mode 0660) and rewritten by its second member keeps its mode
// and its group, so that its first member can still read and write it.
TEST_F(StorePromiseTest, ARewriteByAnotherMemberKeepsModeAndGroup) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the tool as other users";
  constexpr unsigned kTeam = 60900;
  const qel::testing::ChildProcess::User first{60901, 60901, {kTeam}};
  const qel::testing::ChildProcess::User second{60902, 60902, {kTeam}};
  drive_.Write("C:\\Team\\Data", "k=1\r\nother=x\r\n");
  const std::string folder = drive_.Host("C:\\Team");
  const std::string file = drive_.Host("C:\\Team\\Data");
  ASSERT_EQ(chown(folder.c_str(), 0, kTeam), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
  ASSERT_EQ(chown(file.c_str(), first.uid, kTeam), 0);
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);
  ASSERT_EQ(chmod(drive_.Host("C:\\TEMP").c_str(), 01777), 0);
  OpenTheWay(drive_, folder);
  OpenTheWay(drive_, drive_.Host("C:\\TEMP"));

  RunOptions as_second;
  as_second.user = second;
  const RunResult rewrite = RunTool({"set", "C:\\Team\\Data", "k", "22222"}, as_second);
  ASSERT_EQ(rewrite.code, 0) << rewrite;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, kTeam);

  RunOptions as_first;
  as_first.user = first;
  const RunResult read = RunTool({"get", "C:\\Team\\Data", "k"}, as_first);
  EXPECT_EQ(read.code, 0) << read;
  EXPECT_EQ(read.out, "22222\n");
  const RunResult write = RunTool({"set", "C:\\Team\\Data", "other", "a wider value"}, as_first);
  EXPECT_EQ(write.code, 0) << write;

  // A privileged writer keeps the owner as well.
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const uid_t owner = st.st_uid;
  EXPECT_EQ(RunTool({"set", "C:\\Team\\Data", "k", "a value wider still"}).code, 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, kTeam);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// A databank the user may not read: every command that reads says so, never "not found".
TEST_F(StorePromiseTest, ARefusedReadIsSaidAsARefusedRead) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the tool as another user";
  drive_.Write(kData, "k=1\r\n");
  ASSERT_EQ(chmod(drive_.Host(kData).c_str(), 0600), 0);
  OpenTheWay(drive_, drive_.Host("C:\\Apps\\PM"));
  fs::permissions(drive_.Host("C:\\FileLoc"), fs::perms::others_read, fs::perm_options::add);
  RunOptions nobody;
  nobody.as_nobody = true;
  const std::vector<std::vector<std::string>> commands = {
      {"get", "Data", "k"}, {"rm", "Data", "k"}, {"lines", "Data"}, {"list", "Data"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const RunResult r = RunTool(args, nobody);
    EXPECT_EQ(r.code, 1) << r;
    EXPECT_THAT(r.err, HasSubstr("no read access")) << r;
    EXPECT_THAT(r.err, Not(HasSubstr("not found"))) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  EXPECT_EQ(drive_.Read(kData), "k=1\r\n");
}

// ---- Memory

// A databank larger than the store reads is refused in one line, without reading it.
TEST_F(StorePromiseTest, ADatabankOverTheMaximumIsRefused) {
  drive_.Write(kData, "");
  fs::resize_file(drive_.Host(kData), (std::uintmax_t{1} << 30) + 1);  // sparse
  for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"get", "Data", "k"}, 1}, {{"list", "Data"}, 1}, {{"set", "Data", "k", "v"}, 3}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = RunToolWithin(std::size_t{256} << 20, args);
    EXPECT_EQ(r.code, code) << r;
    EXPECT_THAT(r.err, HasSubstr("holds 1073741825 bytes, more than the 1073741824")) << r;
  }
  EXPECT_EQ(fs::file_size(drive_.Host(kData)), (std::uintmax_t{1} << 30) + 1);
}

// A databank the tool has not the memory to hold: one line and an exit status, never an
// abort.
TEST_F(StorePromiseTest, NotEnoughMemoryIsOneLineAndAnExitStatus) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer cannot run within a small address space";
  drive_.Write(kData, "");
  fs::resize_file(drive_.Host(kData), std::uintmax_t{200} << 20);  // sparse: one line of NULs
  const RunResult r = RunToolWithin(std::size_t{150} << 20, {"get", "Data", "k"});
  EXPECT_EQ(r.signal, 0) << r;
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("not enough memory to read its 209715200 bytes")) << r;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
}

// A databank, reached through a link the user owns, that reports itself empty and reads on
// without end: every read stops, within a small address space.
TEST_F(StorePromiseTest, AnEndlessDatabankReadsAsEmpty) {
  fs::create_symlink("/proc/self/pagemap", drive_.Host("C:\\Apps\\PM\\Endless"));
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;
  } cases[] = {
      {{"get", "Endless", "k"}, 1, ""},
      {{"list", "Endless"}, 0, ""},
      {{"lines", "Endless"}, 0, "0\n"},
      {{"compact", "Endless"}, 3, ""},  // not a file the store may write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult r = RunToolWithin(std::size_t{256} << 20, c.args);
    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.signal, 0) << r;
    EXPECT_EQ(r.code, c.code) << r;
    EXPECT_EQ(r.out, c.out) << r;
  }
}

// ---- Links planted in a shared folder

struct PlantedLinkCase {
  const char* name;
  bool theirs;         // the link belongs to another user (nobody), else to the user (root)
  bool target_exists;  // it leads to a file of the user, else to nothing
};
void PrintTo(const PlantedLinkCase& c, std::ostream* os) { *os << c.name; }

const PlantedLinkCase kPlantedLinkCases[] = {
    {"TheirsToAFileOfTheUser", true, true},
    {"TheirsToNothing", true, false},
    {"TheUsersOwn", false, true},
};

// STATUS in a temporary folder that every user can write (0777, no sticky bit) is a symbolic
// link. Another user's link is never followed: redodo refuses it and exits non-zero, the
// manager writes nothing through it, the file it leads to stays as it was and a missing one is
// not created. The user's own link is followed, as before.
class PlantedLinkTest : public qel::testing::ProgramFixture,
                        public ::testing::WithParamInterface<PlantedLinkCase> {
 protected:
  PlantedLinkTest() : ProgramFixture(QEL_PROGRAM_PATH) {}
};

TEST_P(PlantedLinkTest, OnlyTheUsersOwnLinkIsFollowed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give a link to another user";
  const PlantedLinkCase& c = GetParam();
  const std::string secret = "root:x:0:0:root:/root:/bin/bash\r\nnot an entry line\r\n";
  drive_.Write("C:\\FileLoc", "Temporary path=C:\\Shared\r\nSTATUS=C:\\Shared\\STATUS\r\n");
  fs::create_directories(drive_.Host("C:\\Shared"));
  fs::permissions(drive_.Host("C:\\Shared"), fs::perms::all, fs::perm_options::replace);
  const std::string target = c.target_exists ? "C:\\Private\\Secret" : "C:\\Private\\Missing";
  fs::create_directories(drive_.Host("C:\\Private"));
  if (c.target_exists) {
    drive_.Write(target, secret);
    fs::permissions(drive_.Host(target), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
  const std::string link = drive_.Host("C:\\Shared\\STATUS");
  fs::create_symlink(drive_.Host(target), link);
  if (c.theirs) {
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  }

  const ChildProcess::Result redodo = ChildProcess::Run({.program = QEL_REDODO_PATH}, seconds(60));
  Start();
  if (c.theirs) {
    WaitForOutput("scan ended");
  } else {
    WaitFor("registration",
            [&] { return ValueIn(drive_.Read(target), "Project running") == "Yes"; });
  }
  Close();

  if (c.theirs) {
    EXPECT_NE(redodo.code, 0) << redodo;
    EXPECT_THAT(redodo.err, HasSubstr("C:\\Shared\\STATUS")) << redodo;
    EXPECT_THAT(redodo.err, HasSubstr("symbolic link owned by another user")) << redodo;
    EXPECT_THAT(Output(), HasSubstr("C:\\Shared\\STATUS: a symbolic link owned by another user"));
    if (c.target_exists) {
      EXPECT_EQ(drive_.Read(target), secret);
    } else {
      EXPECT_FALSE(fs::exists(drive_.Host(target)));
    }
    EXPECT_TRUE(fs::is_symlink(link));
  } else {
    EXPECT_EQ(redodo.code, 0) << redodo;
    const std::string followed = drive_.Read(target);
    EXPECT_EQ(ValueIn(followed, "Redodo running"), "No");
    EXPECT_EQ(ValueIn(followed, "Project running"), "No");
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLinkTest, ::testing::ValuesIn(kPlantedLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Managers started at the same time

class ManagersTest : public qel::testing::ProgramFixture {
 protected:
  ManagersTest() : ProgramFixture(QEL_PROGRAM_PATH) {}
};

// Four managers started at once from the same folder record each file of an application
// once, whatever the order in which their scans meet.
TEST_F(ManagersTest, StartedTogetherTheyRecordEachFileOnce) {
  constexpr int kFiles = 3000;
  constexpr int kManagers = 4;
  for (int i = 0; i < kFiles; ++i) {
    drive_.Write("C:\\Apps\\App\\f" + std::to_string(100000 + i) + ".dat", "");
  }
  drive_.Write("C:\\Apps\\PM\\STATUS",
               "Local ID=7\r\nApp running=Yes\r\nApp path=C:\\Apps\\App\\app.EXE\r\n");
  ChildProcess::Launch launch = ProgramLaunch();
  launch.env["QEL_LOG"] = "timing";
  std::vector<ChildProcess> managers;
  for (int m = 0; m < kManagers; ++m) managers.emplace_back(launch);
  for (ChildProcess& manager : managers) {
    EXPECT_TRUE(manager.WaitForOutput(
        [](const std::string&, const std::string& err) {
          return err.find("timing: scan [") != std::string::npos;
        },
        seconds(120)))
        << manager.Kill();
  }
  for (ChildProcess& manager : managers) {
    const ChildProcess::Result r = manager.Stop(SIGTERM);
    EXPECT_EQ(r.code, 0) << r;
  }

  std::multiset<std::string> files;
  for (const auto& [key, value] : ReaderView(Records("App"))) {
    if (key.starts_with("FILE")) files.insert(value);
  }
  std::vector<std::string> twice;
  for (auto it = files.begin(); it != files.end(); it = files.upper_bound(*it)) {
    if (files.count(*it) > 1) twice.push_back(*it);
  }
  EXPECT_EQ(twice, std::vector<std::string>{});
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace qel::hardening
