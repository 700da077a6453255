// Files on Linux: symbolic links (and the rule for those in folders others can write), pipes,
// names that differ only in letter case, endless /proc files, and the permissions of what the
// program creates.
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/locked_file.h"
#include "support/release.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::Release;

class PosixFilesTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  testing::ScratchDrive drive_;
};

TEST_F(PosixFilesTest, LinksAreFollowedByTheQuestionsAndNamedAsThemselves) {
  drive_.Write("C:\\Data\\Bank.db", "12345");
  fs::create_symlink(Host("C:\\Data\\Bank.db"), Host("C:\\Data\\link"));
  fs::create_symlink(Host("C:\\Data\\gone"), Host("C:\\Data\\dangling"));
  const struct {
    const char* path;
    bool file, directory, any;
    std::optional<std::int64_t> length;
    const char* name_found;
  } cases[] = {
      {"C:\\Data\\link", true, false, true, 5, "link"},
      {"C:\\Data\\dangling", false, false, true, std::nullopt, "dangling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.file);
    EXPECT_EQ(DirectoryExists(c.path), c.directory);
    EXPECT_EQ(PathExists(c.path), c.any);
    EXPECT_EQ(FileLength(c.path), c.length);
    EXPECT_EQ(NameAsFound(c.path), c.name_found);
    EXPECT_EQ(StampOf(c.path).has_value(), c.file);
  }
}

TEST_F(PosixFilesTest, ListsCaseTwinsAndLinksToFilesButNoPipes) {
  for (const char* name : {"b.txt", "A.txt", "a.TXT", "C", ".hidden", "Zeta", "_under", "10"}) {
    drive_.Write(std::string("C:\\List\\") + name, "x");
  }
  fs::create_directories(Host("C:\\List\\Folder"));
  fs::create_directories(Host("C:\\List\\.hidden-folder"));
  fs::create_symlink(Host("C:\\List\\b.txt"), Host("C:\\List\\link-to-file"));
  fs::create_symlink(Host("C:\\List\\Folder"), Host("C:\\List\\link-to-folder"));
  fs::create_symlink(Host("C:\\List\\gone"), Host("C:\\List\\dangling"));
  ASSERT_EQ(mkfifo(Host("C:\\List\\pipe").c_str(), 0600), 0);

  const auto names = ListFiles("C:\\list\\");
  ASSERT_TRUE(names);
  // Names equal without regard to case come in byte order.
  EXPECT_THAT(*names,
              ElementsAre("10", "_under", "A.txt", "a.TXT", "b.txt", "C", "link-to-file", "Zeta"));
}

TEST_F(PosixFilesTest, RenameNeverReplacesADanglingLink) {
  drive_.Write("C:\\from", "source");
  fs::create_symlink(Host("C:\\gone"), Host("C:\\dangling"));
  EXPECT_FALSE(RenameNoReplace("C:\\from", "C:\\dangling"));
  EXPECT_EQ(drive_.Read("C:\\from"), "source");
  EXPECT_FALSE(fs::exists(Host("C:\\gone")));
}

TEST_F(PosixFilesTest, CreateExclusiveNeverFollowsALink) {
  drive_.Write("C:\\Target", "target");
  fs::create_symlink(Host("C:\\Target"), Host("C:\\Planted"));
  fs::create_symlink(Host("C:\\WouldBeCreated"), Host("C:\\Dangling"));
  for (const char* path : {"C:\\Planted", "C:\\Dangling"}) {
    SCOPED_TRACE(path);
    const Status created = CreateExclusive(path, "new");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.kind(), FailureKind::kBusy);
  }
  EXPECT_EQ(drive_.Read("C:\\Target"), "target");
  EXPECT_FALSE(fs::exists(Host("C:\\WouldBeCreated")));
}

TEST_F(PosixFilesTest, DeleteRemovesALinkButNotItsTarget) {
  drive_.Write("C:\\Target", "target");
  fs::create_symlink(Host("C:\\Target"), Host("C:\\Link"));
  EXPECT_TRUE(DeleteFile("C:\\Link"));
  EXPECT_EQ(drive_.Read("C:\\Target"), "target");
}

TEST_F(PosixFilesTest, NamesOfAnotherCaseAreNewFiles) {
  ASSERT_TRUE(AppendToFile("C:\\Log.txt", "x"));
  ASSERT_TRUE(AppendToFile("C:\\log.TXT", "y"));  // the existing file, whatever the case
  EXPECT_FALSE(fs::exists(Host("C:\\log.TXT")));
  EXPECT_TRUE(MakeDirectories("C:\\APPS\\New"));
  EXPECT_FALSE(fs::exists(Host("C:\\APPS")));
}

// ---- Links planted in folders others can write

// The other user of the tests: nobody.
constexpr uid_t kOtherUser = 65534;

// Makes a symbolic link at drive path link to the host path target, owned by owner.
void LinkAs(const testing::ScratchDrive& drive, const std::string& link, const std::string& target,
            uid_t owner) {
  fs::create_symlink(target, drive.Host(link));
  ASSERT_EQ(lchown(drive.Host(link).c_str(), owner, owner), 0);
}

// A link at a file's name is followed only when it belongs to this user or root, or lies in a
// folder no one else can write; otherwise every open refuses it with kAccess, naming the link,
// and reads, writes and creates nothing through it.
TEST_F(PosixFilesTest, LinksInFoldersOthersCanWriteAreFollowedOnlyWhenTheUserOwnsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  drive_.Write("C:\\Private\\Target", "precious\r\n");
  fs::permissions(Host("C:\\Private\\Target"), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_directories(Host("C:\\Shared"));
  fs::permissions(Host("C:\\Shared"), fs::perms::all, fs::perm_options::replace);  // 0777
  fs::create_directories(Host("C:\\Sticky"));
  fs::permissions(Host("C:\\Sticky"), fs::perms::all | fs::perms::sticky_bit,
                  fs::perm_options::replace);  // 1777, as /tmp
  const std::string target = Host("C:\\Private\\Target");
  const std::string missing = Host("C:\\Private\\Missing");
  LinkAs(drive_, "C:\\Shared\\Theirs", target, kOtherUser);
  LinkAs(drive_, "C:\\Shared\\TheirsToNothing", missing, kOtherUser);
  LinkAs(drive_, "C:\\Sticky\\Theirs", target, kOtherUser);
  LinkAs(drive_, "C:\\Shared\\Mine", target, 0);
  LinkAs(drive_, "C:\\Shared\\MineToTheirs", Host("C:\\Shared\\Theirs"), 0);
  LinkAs(drive_, "C:\\Private\\TheirsInAPrivateFolder", target, kOtherUser);
  LinkAs(drive_, "C:\\Shared\\Relative", "../Private/Target", 0);

  const struct {
    const char* link;
    const char* refused;  // the link named by the failure; nullptr: followed
  } cases[] = {
      {"C:\\Shared\\Theirs", "C:\\Shared\\Theirs"},
      {"C:\\Shared\\TheirsToNothing", "C:\\Shared\\TheirsToNothing"},
      {"C:\\Sticky\\Theirs", "C:\\Sticky\\Theirs"},
      {"C:\\Shared\\MineToTheirs", "C:\\Shared\\Theirs"},
      {"C:\\Shared\\Mine", nullptr},
      {"C:\\Shared\\Relative", nullptr},
      {"C:\\Private\\TheirsInAPrivateFolder", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto expect_refused = [&](const Failure& failure) {
      EXPECT_EQ(failure.kind, FailureKind::kAccess);
      EXPECT_EQ(failure.path, c.refused);
      EXPECT_THAT(failure.Text(), ::testing::HasSubstr("symbolic link owned by another user"));
    };
    const Result<std::string> read = ReadFile(c.link);
    const Result<FileStamp> inspected = InspectFile(c.link);
    const Status appended = AppendToFile(c.link, "x=1\r\n");
    auto locked = LockedFile::Open(c.link, LockedFile::kExclusive, /*create=*/true);
    if (c.refused != nullptr) {
      ASSERT_FALSE(read);
      expect_refused(read.failure());
      ASSERT_FALSE(inspected);
      expect_refused(inspected.failure());
      ASSERT_FALSE(appended);
      expect_refused(appended.failure());
      ASSERT_FALSE(locked);
      expect_refused(locked.failure());
    } else {
      EXPECT_TRUE(read) << read.failure().Text();
      EXPECT_TRUE(inspected);
      EXPECT_TRUE(appended);
      EXPECT_TRUE(locked);
    }
    Release(locked);
  }
  // Through the three links followed, one line each; nothing created where nothing was.
  EXPECT_EQ(drive_.Read("C:\\Private\\Target"), "precious\r\nx=1\r\nx=1\r\nx=1\r\n");
  EXPECT_FALSE(fs::exists(missing));
}

// A file that reports itself empty and reads on without end reads as empty.
TEST_F(PosixFilesTest, ReadsTakeNoMoreThanTheFileReports) {
  fs::create_symlink("/proc/self/pagemap", Host("C:\\Endless"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadFile("C:\\Endless"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- What the program creates

TEST_F(PosixFilesTest, CreatedFilesAndFoldersAreNeverWritableByOthers) {
  const mode_t saved = umask(0);
  ASSERT_TRUE(CreateExclusive("C:\\Created", "x"));
  ASSERT_TRUE(AppendToFile("C:\\Appended", "x"));
  auto locked = LockedFile::Open("C:\\Locked", LockedFile::kExclusive, /*create=*/true);
  ASSERT_TRUE(MakeDirectories("C:\\Made\\Deeper"));
  umask(077);
  ASSERT_TRUE(CreateExclusive("C:\\Private", "x"));
  umask(saved);
  ASSERT_TRUE(locked);
  Release(locked);
  const auto mode = [&](const char* path) {
    return fs::status(Host(path)).permissions() & fs::perms::mask;
  };
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read;
  for (const char* path : {"C:\\Created", "C:\\Appended", "C:\\Locked"}) {
    EXPECT_EQ(mode(path), file) << path;
  }
  for (const char* path : {"C:\\Made", "C:\\Made\\Deeper"}) {
    EXPECT_EQ(mode(path), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec)
        << path;
  }
  EXPECT_EQ(mode("C:\\Private"), fs::perms::owner_read | fs::perms::owner_write);  // the umask's
}

}  // namespace
}  // namespace qel::platform
