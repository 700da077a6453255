// qel-databank edit through the real binary, with EDITOR set to small scripts: what is
// written back, what is kept, and what a person is told.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Result = testing::ChildProcess::Result;
using namespace std::string_literals;

constexpr const char* kDb = "C:\\Apps\\PM\\Data";
constexpr const char* kContent = "a=1\r\nTitle line\r\nb=2\r\n";

// A scratch drive, a program folder named through QEL_PROGRAM_DIR, and a private TMPDIR in
// which edit's copies are found (and removed with the drive).
class EditTest : public ::testing::Test {
 protected:
  EditTest() {
    drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM");
    drive_.SetEnv("VISUAL", std::nullopt);
    drive_.SetEnv("EDITOR", std::nullopt);
    drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    fs::create_directories(drive_.Host("C:\\TEMP"));
    tmpdir_ = drive_.Host("C:\\tmp");
    fs::create_directories(tmpdir_);
    drive_.SetEnv("TMPDIR", tmpdir_);
    work_ = drive_.Host("C:\\work");
    fs::create_directories(work_);
    drive_.Write(kDb, kContent);
  }

  // Writes an executable shell script (the body after "#!/bin/sh") and returns its path.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = drive_.Host("C:\\editors\\" + name);
    drive_.Write("C:\\editors\\" + name, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Runs qel-databank with args, EDITOR set to editor, in a folder of its own.
  Result Edit(const std::vector<std::string>& args, const std::string& editor,
              std::map<std::string, std::optional<std::string>> env = {}) {
    env["EDITOR"] = editor;
    env["QEL_TEST_TOOL"] = qel::testing::BuiltProgram(QEL_DATABANK_BIN);
    return testing::ChildProcess::Run(
        {.program = qel::testing::BuiltProgram(QEL_DATABANK_BIN), .args = args, .env = env, .cwd = work_},
        std::chrono::seconds(60));
  }

  // The copies edit left in TMPDIR.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(tmpdir_)) copies.push_back(entry.path());
    return copies;
  }

  static std::string ReadHost(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::ScratchDrive drive_;
  std::string tmpdir_;
  std::string work_;
};

TEST_F(EditTest, ChangeIsSavedWithFamilyLineEnds) {
  // An editor that saves with LF line ends and no final line end, a title line kept as is.
  const std::string editor =
      Script("ed.sh", "printf 'a=1\\nTitle line\\nb=two\\n\\n  c = 3 ' > \"$1\"\n");
  const Result r = Edit({"edit", "Data"}, editor);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(drive_.Read(kDb), "a=1\r\nTitle line\r\nb=two\r\n\r\n  c = 3 \r\n");
  EXPECT_THAT(Copies(), IsEmpty());
  // Nothing of the edit is left in the family's temporary folder either (no swap file).
  EXPECT_TRUE(fs::is_empty(drive_.Host("C:\\TEMP")));
}

TEST_F(EditTest, UnchangedCopyWritesNothing) {
  const struct {
    std::string name;
    std::string body;
  } editors[] = {
      {"nothing", "exit 0\n"},
      {"touch", "touch \"$1\"\n"},
      // Line ends changed alone: the same lines as stored.
      {"lf", "tr -d '\\r' < \"$1\" > \"$1.new\" && mv \"$1.new\" \"$1\"\n"},
  };
  const auto before = fs::last_write_time(drive_.Host(kDb));
  for (const auto& e : editors) {
    SCOPED_TRACE(e.name);
    const Result r = Edit({"edit", "Data"}, Script(e.name + ".sh", e.body));
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_THAT(r.err, HasSubstr("unchanged")) << r;
    EXPECT_EQ(drive_.Read(kDb), kContent);
    EXPECT_EQ(fs::last_write_time(drive_.Host(kDb)), before);
    EXPECT_THAT(Copies(), IsEmpty());
  }
}

// Editors that fail, or cannot be started: nothing written; a copy that may hold work is kept
// and named.
TEST_F(EditTest, FailingEditorWritesNothingAndKeepsTheCopy) {
  const Result r =
      Edit({"edit", "Data"}, Script("fail.sh", "printf 'c=3\\r\\n' >> \"$1\"\nexit 7\n"));
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_THAT(r.err, HasSubstr("status 7"));
  EXPECT_EQ(drive_.Read(kDb), kContent);
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_THAT(r.err, HasSubstr(copies[0]));
  EXPECT_EQ(ReadHost(copies[0]), std::string(kContent) + "c=3\r\n");

  // An editor killed by a signal fails the same way.
  fs::remove(copies[0]);
  const Result killed = Edit({"edit", "Data"}, Script("kill.sh", "kill -9 $$\n"));
  EXPECT_EQ(killed.code, 5) << killed;
  EXPECT_EQ(drive_.Read(kDb), kContent);
}

TEST_F(EditTest, EditorThatCannotStartWritesNothing) {
  for (const std::string& editor :
       {std::string("/nonexistent/editor"), std::string("qel-no-such-editor"),
        std::string("sh -c 'echo x >> \"$1\"'")}) {
    SCOPED_TRACE(editor);
    const Result r = Edit({"edit", "Data"}, editor);
    EXPECT_EQ(r.code, 5) << r;
    EXPECT_THAT(r.err, HasSubstr("cannot start")) << r;
    EXPECT_EQ(drive_.Read(kDb), kContent);
    EXPECT_THAT(Copies(), IsEmpty());
  }
}

// Another writer appends while the editor runs: nothing is written, the append stays, the
// person's edit is kept in the copy, and the lines that differ are shown.
TEST_F(EditTest, AppendByAnotherProcessWhileEditingIsAConflict) {
  const std::string editor = Script("conflict.sh",
                                    "\"$QEL_TEST_TOOL\" append Data File appended >/dev/null\n"
                                    "printf 'c=3\\r\\n' >> \"$1\"\n");
  const Result r = Edit({"edit", "Data"}, editor);
  EXPECT_EQ(r.code, 4) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(drive_.Read(kDb), std::string(kContent) + "File1=appended\r\n");
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadHost(copies[0]), std::string(kContent) + "c=3\r\n");
  EXPECT_THAT(r.err, HasSubstr("changed while it was edited"));
  EXPECT_THAT(r.err, HasSubstr(copies[0]));
  EXPECT_THAT(r.err, HasSubstr("\n-File1=appended\n+c=3"));
  EXPECT_TRUE(fs::is_empty(drive_.Host("C:\\TEMP")));  // no swap file left
}

// A databank named with blanks and shell characters, an editor at such a path: the editor
// gets the copy as its one argument, and no shell ever reads the names.
TEST_F(EditTest, NamesWithBlanksAndShellCharactersReachNoShell) {
  const std::string name = "My Data;touch pwned&$(touch pwned2)`touch pwned3`'x'\"y\" *";
  drive_.Write("C:\\Apps\\PM\\" + name, kContent);
  const std::string record = drive_.Host("C:\\editors\\arguments");
  const std::string editor =
      Script("an editor;touch pwned4 $(touch pwned5).sh",
             "printf '%s\\n' \"$#\" \"$1\" > '" + record + "'\nprintf 'z=9\\r\\n' >> \"$1\"\n");
  const Result r = Edit({"edit", name}, editor);
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(drive_.Read("C:\\Apps\\PM\\" + name), std::string(kContent) + "z=9\r\n");
  const std::string arguments = ReadHost(record);
  EXPECT_THAT(arguments, ::testing::StartsWith("1\n" + tmpdir_ + "/"));
  EXPECT_THAT(arguments, ::testing::EndsWith("-" + name + "\n"));
  for (const fs::path& folder : {fs::path(work_), fs::path(tmpdir_), fs::path(drive_.c_root())}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("pwned"))) << folder;
    }
  }
}

// VISUAL before EDITOR, and vi along PATH when neither is set.
TEST_F(EditTest, EditorIsVisualElseEditorElseVi) {
  const std::string visual = Script("visual.sh", "printf 'by=visual\\r\\n' >> \"$1\"\n");
  const std::string editor = Script("editor.sh", "printf 'by=editor\\r\\n' >> \"$1\"\n");
  Result r = Edit({"edit", "Data"}, editor, {{"VISUAL", visual}});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_THAT(drive_.Read(kDb), HasSubstr("by=visual"));

  drive_.Write(kDb, kContent);
  r = Edit({"edit", "Data"}, editor, {{"VISUAL", ""}});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_THAT(drive_.Read(kDb), HasSubstr("by=editor"));

  drive_.Write(kDb, kContent);
  Script("vi", "printf 'by=vi\\r\\n' >> \"$1\"\n");
  r = testing::ChildProcess::Run({.program = qel::testing::BuiltProgram(QEL_DATABANK_BIN),
                                  .args = {"edit", "Data"},
                                  .env = {{"VISUAL", std::nullopt},
                                          {"EDITOR", std::nullopt},
                                          {"PATH", drive_.Host("C:\\editors")}},
                                  .cwd = work_});
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_THAT(drive_.Read(kDb), HasSubstr("by=vi"));
}

TEST_F(EditTest, NulByteIsRefusedAndTheEditKept) {
  const Result r =
      Edit({"edit", "Data"}, Script("nul.sh", "printf 'a=1\\r\\nb=x\\000y\\r\\n' > \"$1\"\n"));
  EXPECT_EQ(r.code, 5) << r;
  EXPECT_THAT(r.err, HasSubstr("line 2"));
  EXPECT_THAT(r.err, HasSubstr("NUL"));
  EXPECT_EQ(drive_.Read(kDb), kContent);
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadHost(copies[0]), "a=1\r\nb=x\0y\r\n"s);
}

// Bytes that are not text in the databank's code page pass untouched, and a databank that
// already holds a NUL byte can be mended by hand.
TEST_F(EditTest, OtherBytesPassUntouched) {
  const std::string odd = "k=\xe9t\xe9\t\x01\x1b[0m\xff\r\nnul=a\0b\r\n"s;
  drive_.Write(kDb, odd);
  const Result r = Edit({"edit", "Data"}, Script("mend.sh",
                                                 "grep -av '^nul=' \"$1\" > \"$1.new\"; "
                                                 "mv \"$1.new\" \"$1\"\n"));
  EXPECT_EQ(r.code, 0) << r;
  EXPECT_EQ(drive_.Read(kDb), "k=\xe9t\xe9\t\x01\x1b[0m\xff\r\n");
}

TEST_F(EditTest, MissingDatabankRunsNoEditor) {
  const std::string record = drive_.Host("C:\\editors\\ran");
  const Result r = Edit({"edit", "Nothing"}, Script("ran.sh", "touch '" + record + "'\n"));
  EXPECT_EQ(r.code, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("not found"));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(drive_.Exists("C:\\Apps\\PM\\Nothing"));
}

}  // namespace
}  // namespace qel
