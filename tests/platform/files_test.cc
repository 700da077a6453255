// Files on both systems; what only one system has (symbolic links and pipes on Linux, file
// attributes and names Windows refuses) is tested in its own folder.
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/locked_file.h"
#include "support/host_files.h"
#include "support/release.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Release;

class FilesTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& drive_path) const { return drive_.Host(drive_path); }
  // The names in a folder of the drive, as it lists them.
  std::vector<std::string> Names(const std::string& drive_path) const {
    return testing::NamesIn(Host(drive_path));
  }
  testing::ScratchDrive drive_;
};

TEST_F(FilesTest, AnswersExistenceLengthAndNameQueries) {
  drive_.Write("C:\\Data\\Bank.db", "12345");
  fs::create_directories(Host("C:\\Data\\Folder"));

  // Each case gives whether the path is a file, a folder or either, the length (for files only),
  // and the name as stored on disk (empty when nothing is found). The upper-case spelling finds
  // Bank.db and reports its stored case, while the unmapped Q: drive finds nothing.
  const struct {
    const char* path;
    bool file, directory, any;
    std::optional<std::int64_t> length;
    const char* name_found;
  } cases[] = {
      {"C:\\Data\\Bank.db", true, false, true, 5, "Bank.db"},
      {"C:\\DATA\\BANK.DB", true, false, true, 5, "Bank.db"},
      {"C:\\Data\\Folder", false, true, true, std::nullopt, "Folder"},
      {"C:\\Data\\missing", false, false, false, std::nullopt, ""},
      {"C:\\Nowhere\\x", false, false, false, std::nullopt, ""},
      {"Q:\\Data\\Bank.db", false, false, false, std::nullopt, ""},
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

TEST_F(FilesTest, ModificationTimeTextIsLocalDateAndTime) {
  drive_.Write("C:\\f", "x");
  // 2021-03-04 05:06:07 local time.
  tm parts{};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 2 mean 2021 and March. A tm_isdst of -1
  // lets mktime decide whether daylight saving applies.
  parts.tm_year = 121;
  parts.tm_mon = 2;
  parts.tm_mday = 4;
  parts.tm_hour = 5;
  parts.tm_min = 6;
  parts.tm_sec = 7;
  parts.tm_isdst = -1;
  // The local time becomes a system_clock point and then a file_clock point, because
  // last_write_time takes file time.
  fs::last_write_time(Host("C:\\f"), std::chrono::file_clock::from_sys(
                                         std::chrono::system_clock::from_time_t(mktime(&parts))));
  EXPECT_EQ(ModificationTimeText("C:\\f"), "03-04-2021 05:06:07");
  EXPECT_FALSE(ModificationTimeText("C:\\missing"));
}

TEST_F(FilesTest, ReadsAndAppendsBytes) {
  // Seven bytes, including a line break, a NUL and 0xff, are given an explicit length so the NUL
  // is kept; the read must return them byte for byte.
  const std::string bytes("a\r\nb\0c\xff", 7);
  ASSERT_TRUE(AppendToFile("C:\\Log.txt", bytes));
  ASSERT_TRUE(AppendToFile("C:\\log.TXT", "more"));  // the existing file, whatever the case
  EXPECT_EQ(ReadFile("C:\\Log.txt"), bytes + "more");
  // Only Apps and Log.txt exist, so the second append did not create a log.TXT beside the first
  // file.
  EXPECT_EQ(Names("C:\\"), (std::vector<std::string>{"Apps", "Log.txt"}));

  const Result<std::string> missing = ReadFile("C:\\missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.kind(), FailureKind::kNotFound);
  // Reading a folder fails with its own kind, distinct from a missing file.
  const Result<std::string> folder = ReadFile("C:\\Apps");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.kind(), FailureKind::kIsFolder);
  // Appending fails onto a folder, inside a missing folder and on an unmapped drive.
  EXPECT_FALSE(AppendToFile("C:\\Apps", "x"));
  EXPECT_FALSE(AppendToFile("C:\\No\\Such\\Folder\\f", "x"));
  EXPECT_FALSE(AppendToFile("Q:\\f", "x"));
}

TEST_F(FilesTest, ListsOnlyVisibleRegularFilesSortedWithoutRegardToCase) {
  // Folded to lower case, 10 sorts first because the digit 1 comes before the underscore in ASCII.
  for (const char* name : {"b.txt", "A.txt", "C", "Zeta", "_under", "10"}) {
    drive_.Write(std::string("C:\\List\\") + name, "x");
  }
  // A hidden file, a folder and a hidden folder are added, and the listing must leave all three
  // out.
  drive_.Write("C:\\List\\.hidden", "x");
  testing::MarkHidden(Host("C:\\List\\.hidden"));
  fs::create_directories(Host("C:\\List\\Folder"));
  fs::create_directories(Host("C:\\List\\.hidden-folder"));

  // The folder is named in another case and with a trailing separator, and it is still found.
  const auto names = ListFiles("C:\\list\\");
  ASSERT_TRUE(names);
  // Compared folded to lower case (so "_" comes before the letters, as punctuation does
  // elsewhere).
  EXPECT_THAT(*names, ElementsAre("10", "_under", "A.txt", "b.txt", "C", "Zeta"));

  fs::create_directories(Host("C:\\Empty"));
  // An empty folder is a success with no names; value_or yields a non-empty list only if the call
  // failed.
  EXPECT_THAT(ListFiles("C:\\Empty").value_or(std::vector<std::string>{"failed"}), IsEmpty());
  EXPECT_FALSE(ListFiles("C:\\Missing"));
  EXPECT_FALSE(ListFiles("C:\\List\\b.txt"));
  EXPECT_FALSE(ListFiles("Q:\\"));
}

TEST_F(FilesTest, RenameNeverReplacesAnExistingDestination) {
  drive_.Write("C:\\from", "source");
  drive_.Write("C:\\Taken", "destination");

  // Every refused case comes before the one successful rename, so the source still exists for each
  // refusal and is checked unchanged after it.
  const struct {
    const char* to;
    bool renamed;
  } cases[] = {
      {"C:\\Taken", false}, {"C:\\TAKEN", false},  // the same name without regard to case
      {"C:\\Apps", false},  {"Q:\\x", false},     {"C:\\No\\Folder\\x", false}, {"C:\\Free", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(RenameNoReplace("C:\\from", c.to).ok(), c.renamed);
    if (!c.renamed) {
      EXPECT_EQ(drive_.Read("C:\\from"), "source");
    }
  }
  EXPECT_EQ(drive_.Read("C:\\Free"), "source");
  EXPECT_FALSE(drive_.Exists("C:\\from"));
  EXPECT_EQ(drive_.Read("C:\\Taken"), "destination");
  EXPECT_FALSE(RenameNoReplace("C:\\from", "C:\\Other"));  // the source is gone
}

TEST_F(FilesTest, CreateExclusiveRefusesAnyExistingName) {
  drive_.Write("C:\\Taken", "old");

  // An existing name in any case, or a folder, fails as busy and leaves the old content in place.
  for (const char* path : {"C:\\Taken", "C:\\taken", "C:\\Apps"}) {
    SCOPED_TRACE(path);
    const Status created = CreateExclusive(path, "new");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.kind(), FailureKind::kBusy);
  }
  EXPECT_EQ(drive_.Read("C:\\Taken"), "old");

  // A missing parent folder is reported as not found rather than busy.
  const Status no_folder = CreateExclusive("C:\\No\\Folder\\x", "new");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.kind(), FailureKind::kNotFound);
  EXPECT_TRUE(CreateExclusive("C:\\Fresh", "new"));
  EXPECT_EQ(drive_.Read("C:\\Fresh"), "new");
}

TEST_F(FilesTest, DeleteRemovesFilesButNotFolders) {
  drive_.Write("C:\\Doomed", "x");
  // Deletion matches the name without regard to case. A folder is refused and left in place, and a
  // second delete of the removed file fails.
  EXPECT_TRUE(DeleteFile("C:\\DOOMED"));
  EXPECT_FALSE(drive_.Exists("C:\\Doomed"));
  EXPECT_FALSE(DeleteFile("C:\\Apps"));
  EXPECT_TRUE(fs::is_directory(Host("C:\\Apps")));
  EXPECT_FALSE(DeleteFile("C:\\Doomed"));
}

TEST_F(FilesTest, MakeDirectoriesCreatesMissingParentsAndReusesExistingCase) {
  // APPS finds the existing Apps folder and builds New\Deeper inside it instead of making a second
  // folder, as the name list shows.
  EXPECT_TRUE(MakeDirectories("C:\\APPS\\New\\Deeper"));
  EXPECT_TRUE(fs::is_directory(Host("C:\\Apps\\New\\Deeper")));
  EXPECT_EQ(Names("C:\\"), std::vector<std::string>{"Apps"});
  EXPECT_TRUE(MakeDirectories("C:\\Apps\\New"));  // already there
  drive_.Write("C:\\File", "x");
  // A file in the way makes this fail, whether it is the target itself or one of its parents.
  EXPECT_FALSE(MakeDirectories("C:\\File"));
  EXPECT_FALSE(MakeDirectories("C:\\File\\Sub"));
  EXPECT_FALSE(MakeDirectories("Q:\\Sub"));
}

TEST_F(FilesTest, StampNoticesASameLengthChangeAndAReplacedFile) {
  drive_.Write("C:\\Bank", "key=value\r\n");
  const auto original = StampOf("C:\\Bank");
  ASSERT_TRUE(original);

  // A same-length change, immediately (well within the same second and clock tick).
  auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  // Overwrites value with VALUE at offset 4 and keeps all 11 bytes, so only a stamp finer than
  // length and whole seconds can see the change.
  ASSERT_TRUE(file->WriteAt(4, "VALUE"));
  const auto changed = StampOf("C:\\Bank");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->size, original->size);
  EXPECT_NE(*changed, *original);
  EXPECT_EQ(file->Stamp(), changed);
  // Changing it back gives a third stamp, never an earlier one.
  ASSERT_TRUE(file->WriteAt(4, "value"));
  const auto third = StampOf("C:\\Bank");
  EXPECT_NE(*third, *original);
  EXPECT_NE(*third, *changed);
  Release(file);

  // The modification time never goes back, so no later stamp repeats an earlier one, even
  // when the file's time lies ahead of the clock or the clock's granularity is coarse.
  fs::last_write_time(Host("C:\\Bank"), std::chrono::file_clock::now() + std::chrono::hours(1));
  const auto ahead = StampOf("C:\\Bank");
  file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->WriteAt(4, "VALUE"));
  const auto after_ahead = StampOf("C:\\Bank");
  EXPECT_GT(after_ahead->mtime_ns, ahead->mtime_ns);
  ASSERT_TRUE(file->Append("x=y\r\n"));
  EXPECT_GT(StampOf("C:\\Bank")->mtime_ns, after_ahead->mtime_ns);
  ASSERT_TRUE(file->WriteAt(4, "value"));
  // Once value is written back, the content is key=value\r\nx=y\r\n, 16 bytes, which the other
  // file below repeats exactly.
  const auto back = StampOf("C:\\Bank");
  Release(file);

  // Another file with the same content, length and modification time renamed over it.
  drive_.Write("C:\\Other", "key=value\r\nx=y\r\n");
  // Copies Bank's modification time onto Other, so after the rename only something beyond time and
  // length can tell the two files apart.
  testing::SetModificationTimeOf(Host("C:\\Other"), testing::ModificationTimeOf(Host("C:\\Bank")));
  fs::rename(Host("C:\\Other"), Host("C:\\Bank"));
  const auto replaced = StampOf("C:\\Bank");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->mtime_ns, back->mtime_ns);
  EXPECT_EQ(replaced->size, back->size);
  EXPECT_NE(*replaced, *back);
}

// ---- Reads are bounded

TEST_F(FilesTest, ReadsTakeNoMoreThanTheFileReports) {
  drive_.Write("C:\\Bank", "0123456789");
  // A limit equal to the file's 10 bytes succeeds. A limit of 9 fails as too large, and the
  // message names both counts; LockedFile::ReadAll keeps the same bound.
  EXPECT_EQ(ReadFile("C:\\Bank", 10), "0123456789");
  const Result<std::string> larger = ReadFile("C:\\Bank", 9);
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.kind(), FailureKind::kTooLarge);
  EXPECT_THAT(larger.failure().Text(), ::testing::HasSubstr("holds 10 bytes, more than the 9"));
  auto file = LockedFile::Open("C:\\Bank", LockedFile::kExclusive, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ReadAll(10), "0123456789");
  EXPECT_EQ(file->ReadAll(9).kind(), FailureKind::kTooLarge);
}

// ---- Hidden copies

TEST(HiddenCopyTest, NamesAreMadeAndRecognised) {
  // A hidden copy's name is a dot, the file name, a dot, the writer number and the suffix.
  EXPECT_EQ(HiddenCopyName("STATUS", 4242, ".tmp"), ".STATUS.4242.tmp");
  EXPECT_EQ(HiddenCopyName("Data.loc", 7, ".new"), ".Data.loc.7.new");
  // The writer comes back only when the entry is built from that exact file name (case counts),
  // has a .tmp or .new suffix, and holds a positive decimal writer with no leading zero. Zero, -1,
  // 099, an empty writer, another suffix, a missing leading dot, a trailing extra part and an
  // overlong number all give nothing.
  const struct {
    const char* entry;
    const char* file;
    std::optional<int> writer;
  } cases[] = {
      {".STATUS.4242.tmp", "STATUS", 4242},
      {".STATUS.4242.new", "STATUS", 4242},
      {".Data.loc.7.new", "Data.loc", 7},
      {".STATUS.4242.tmp", "STATU", std::nullopt},
      {".STATUS.4242.tmp", "status", std::nullopt},  // another file's
      {".STATUS.4242.old", "STATUS", std::nullopt},
      {".STATUS.42x2.tmp", "STATUS", std::nullopt},
      {".STATUS.0.tmp", "STATUS", std::nullopt},
      {".STATUS.-1.tmp", "STATUS", std::nullopt},
      {".STATUS..tmp", "STATUS", std::nullopt},
      {".STATUS.099.tmp", "STATUS", std::nullopt},
      {".STATUS.99999999999999.tmp", "STATUS", std::nullopt},
      {"STATUS.4242.tmp", "STATUS", std::nullopt},
      {".STATUS.4242.tmp.x", "STATUS", std::nullopt},
      {".STATUS", "STATUS", std::nullopt},
      {".x.1.tmp", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HiddenCopyWriter(c.entry, c.file), c.writer) << c.entry << " of " << c.file;
  }
}

}  // namespace
}  // namespace qel::platform
