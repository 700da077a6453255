// Who may decide what the registry starts: StartApplication and EnsureRunning start the
// program STATUS names only when STATUS and the program file are trusted by the user who
// runs us; otherwise nothing starts, one line says which file and why, and nothing waits.
//
// The cases make another user's files with chown (uid and gid 65534), so they need root, as
// the suite runs. The program is a copy of the family's test program, started for real.
#include "platform/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "status/status.h"
#include "status_fixture.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace qel::status {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kProgram = "C:\\Apps\\Tool\\tool";
constexpr unsigned kOther = 65534;  // another user and group (nobody, nogroup)

// What a case does to the files before the registry is asked to start the program.
struct Files {
  testing::ScratchDrive& drive;
  std::string status;   // host path of STATUS
  std::string program;  // host path of the program file
  std::string folder;   // host path of the program's folder
};

struct TrustCase {
  const char* name;
  std::function<void(Files&)> make;
  // The line on stderr (after "QEL STATUS subsystem: "); "" when the program starts.
  std::string refusal;
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

void Own(const std::string& host, unsigned uid, unsigned gid) {
  ASSERT_EQ(lchown(host.c_str(), uid, gid), 0) << host;
}
void Mode(const std::string& host, mode_t mode) { ASSERT_EQ(chmod(host.c_str(), mode), 0) << host; }

class TrustTest : public StatusFixture, public ::testing::WithParamInterface<TrustCase> {
 protected:
  TrustTest() {
    NextRegistryOptions().ensure_running_limit = 20s;
    Restart();
  }
};

TEST_P(TrustTest, StartsOnlyWhatTrustedFilesName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const TrustCase& c = GetParam();
  const std::string host = drive_.Host(kProgram);
  fs::create_directories(fs::path(host).parent_path());
  fs::copy_file(testing::BuiltProgram(QEL_TEST_APP), host, fs::copy_options::overwrite_existing);
  Mode(host, 0755);
  // The test program leaves "<itself>.started" behind: it is told where by its name.
  drive_.Write(std::string(kProgram) + ".conf", "name=Tool\r\nlinger_ms=100\r\n");
  WriteStatus(std::string("Tool path=") + kProgram + "\r\nTool running=No\r\n");
  Mode(drive_.Host(kStatus), 0644);
  Files files{drive_, drive_.Host(kStatus), host, fs::path(host).parent_path().string()};
  c.make(files);
  if (HasFatalFailure()) return;

  ::testing::internal::CaptureStderr();
  EnsureRunning("Tool", 6);
  const std::string err = ::testing::internal::GetCapturedStderr();

  if (c.refusal.empty()) {
    EXPECT_EQ(err, "");
    EXPECT_TRUE(IsRunning("Tool"));
    EXPECT_TRUE(testing::WaitFor([&] { return drive_.Exists(std::string(kProgram) + ".started"); },
                                 10s, 20ms));
    return;
  }
  // Nothing started, one line names the file and the reason, in STATUS.log too, and the
  // registry did not wait for a program it never started.
  EXPECT_EQ(err, "QEL STATUS subsystem: " + c.refusal + "\n");
  EXPECT_EQ(CountLog(c.refusal), 1);
  EXPECT_EQ(CountLog(" App not yet running, waiting..."), 0);
  EXPECT_FALSE(IsRunning("Tool"));
  // A program that had started would have left its mark by now (it does so first thing).
  EXPECT_FALSE(testing::WaitFor([&] { return drive_.Exists(std::string(kProgram) + ".started"); },
                                1s, 20ms));
}

const std::string kRefused = "Not starting [Tool]: untrusted ";

INSTANTIATE_TEST_SUITE_P(
    Registry, TrustTest,
    ::testing::Values(
        TrustCase{"StatusOwnedByAnotherUser", [](Files& f) { Own(f.status, kOther, kOther); },
                  kRefused + "C:\\STATUS: the file is owned by user [nobody] (65534)"},
        TrustCase{"ProgramOwnedByAnotherUser", [](Files& f) { Own(f.program, kOther, kOther); },
                  kRefused + "C:\\Apps\\Tool\\tool: the file is owned by user [nobody] (65534)"},
        TrustCase{"StatusWritableByAnotherGroup",
                  [](Files& f) {
                    Own(f.status, 0, kOther);
                    Mode(f.status, 0664);
                  },
                  kRefused + "C:\\STATUS: the file may be written by group [nogroup] (65534)"},
        TrustCase{"StatusWritableByEveryone", [](Files& f) { Mode(f.status, 0646); },
                  kRefused + "C:\\STATUS: the file may be written by every user"},
        TrustCase{
            "ProgramWritableByAnotherGroup",
            [](Files& f) {
              Own(f.program, 0, kOther);
              Mode(f.program, 0775);
            },
            kRefused + "C:\\Apps\\Tool\\tool: the file may be written by group [nogroup] (65534)"},
        TrustCase{"ProgramWritableByEveryone", [](Files& f) { Mode(f.program, 0757); },
                  kRefused + "C:\\Apps\\Tool\\tool: the file may be written by every user"},
        TrustCase{"ProgramALinkIntoAFolderOthersCanWrite",
                  [](Files& f) {
                    const std::string shared = f.drive.Host("C:\\Shared");
                    fs::create_directories(shared);
                    Mode(shared, 0777);
                    fs::rename(f.program, shared + "/tool");
                    fs::create_symlink(shared + "/tool", f.program);
                  },
                  kRefused + "C:\\Apps\\Tool\\tool: folder [C:\\Shared] may be written by every "
                             "user and is not sticky"},
        TrustCase{"FolderWritableByEveryoneWithoutStickyBit",
                  [](Files& f) { Mode(f.folder, 0777); },
                  kRefused + "C:\\Apps\\Tool\\tool: folder [C:\\Apps\\Tool] may be written by "
                             "every user and is not sticky"},
        TrustCase{"FolderOnTheWayOwnedByAnotherUser",
                  [](Files& f) {
                    const std::string folder = f.drive.Host("C:\\Apps");
                    Own(folder, kOther, kOther);
                  },
                  kRefused + "C:\\Apps\\Tool\\tool: folder [C:\\Apps] is owned by user [nobody] "
                             "(65534)"},
        TrustCase{"OwnFilesMode644InStickyFolders",
                  [](Files& f) {
                    Mode(f.drive.c_root(), 01777);
                    Mode(f.folder, 01777);
                  },
                  ""},
        TrustCase{"OwnFilesWritableByTheUsersPrivateGroup",
                  [](Files& f) {
                    Mode(f.status, 0664);
                    Mode(f.program, 0775);
                  },
                  ""},
        TrustCase{"SharedFamilyTrustsAUserByName",
                  [](Files& f) {
                    Own(f.status, kOther, kOther);
                    Own(f.program, kOther, kOther);
                    f.drive.SetEnv(platform::kTrustedUsersVariable, "someone-unknown, nobody");
                  },
                  ""},
        TrustCase{"SharedFamilyTrustsAGroup",
                  [](Files& f) {
                    Own(f.status, kOther, kOther);
                    Mode(f.status, 0664);
                    Own(f.program, 0, kOther);
                    Mode(f.program, 0775);
                    Own(f.folder, kOther, kOther);
                    Mode(f.folder, 02775);
                    f.drive.SetEnv(platform::kTrustedUsersVariable, "%65534");
                  },
                  ""},
        TrustCase{"SharedFamilyNamingAnotherUserStillRefusesFilesEveryoneCanWrite",
                  [](Files& f) {
                    Own(f.status, kOther, kOther);
                    Mode(f.status, 0666);
                    f.drive.SetEnv(platform::kTrustedUsersVariable, "nobody");
                  },
                  kRefused + "C:\\STATUS: the file may be written by every user"}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qel::status
