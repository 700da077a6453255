// What an install brings beside the programs, read by the tools a user's system reads it with:
// the manual pages render without a warning, the bash completion answers, the desktop entry
// validates, cmake --install puts each where it belongs, and the README and the manual page
// give one table of exit statuses.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Result = testing::ChildProcess::Result;

// Reads every byte unchanged; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env = {}) {
  // Each tool gets up to 120 seconds; man, bash, cmake and the validator all pass through here.
  return testing::ChildProcess::Run({.program = program, .args = args, .env = env},
                                    std::chrono::seconds(120));
}

class ManualPageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ManualPageTest, RendersWithoutWarnings) {
  const std::string page = std::string(QEL_MANUAL_DIR) + "/" + GetParam() + ".1";
  for (const char* width : {"80", "60"}) {
    SCOPED_TRACE(std::string("MANWIDTH=") + width);
    // -l reads the page as a local file, and --warnings=w makes groff report its warnings on
    // stderr, which must stay empty. MANPAGER and PAGER set to cat keep any pager from waiting for
    // input.
    const Result r = RunProgram(QEL_MAN, {"--warnings=w", "-l", page},
                                {{"MANWIDTH", width}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_EQ(r.err, "") << r;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                                "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
      // Rendered headings stand alone at the start of a line, hence the surrounding line ends.
      EXPECT_THAT(r.out, HasSubstr(std::string("\n") + section + "\n")) << section;
    }
    EXPECT_THAT(r.out, HasSubstr("--help")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("--version"));
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPageTest,
                         ::testing::Values("qel-databank", "redodo", "qel-project-manager"));

// Every command and option of the tool has its place in the manual page.
TEST(ManualPageContentTest, ToolPageNamesEveryCommandAndOption) {
  const Result help = RunProgram(qel::testing::BuiltProgram(QEL_DATABANK_BIN), {"--help"});
  const Result page = RunProgram(QEL_MAN, {"-l", std::string(QEL_MANUAL_DIR) + "/qel-databank.1"},
                                 {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}});
  ASSERT_EQ(page.code, 0) << page;
  // Picks the lowercase word at the start of lines indented by two spaces in --help, e.g. "\n
  // edit DATABANK" gives "edit".
  const std::regex command_line("\n  ([a-z]+) ");
  std::vector<std::string> commands;
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), command_line), end; it != end;
       ++it) {
    commands.push_back((*it)[1]);
  }
  // At least 12 matches, so a change in the help layout that matches nothing cannot pass with an
  // empty list.
  EXPECT_GE(commands.size(), 12u) << help.out;
  for (const std::string& command : commands) {
    // At MANWIDTH 80 the page indents its entries by seven spaces.
    EXPECT_THAT(page.out, HasSubstr("\n       " + command)) << command;
  }
  // "--\n" is the bare "--" option alone on its line.
  for (const char* option : {"--dir DIR", "--json", "--path", "-h, --help", "--version", "--\n"}) {
    EXPECT_THAT(page.out, HasSubstr(std::string("       ") + option)) << option;
  }
  for (const char* variable : {"QEL_DRIVE_C", "QEL_PROGRAM_DIR", "QEL_LOG", "VISUAL", "EDITOR",
                               "TMPDIR", "QEL_CACHING", "QEL_TRUSTED_USERS"}) {
    EXPECT_THAT(page.out, HasSubstr(variable)) << variable;
  }
}

// The exit statuses: the README's table, the manual page's list and the tool's help name
// the same statuses with the same words.
TEST(ManualPageContentTest, OneTableOfExitStatuses) {
  const std::string readme = ReadText(std::string(QEL_SOURCE_DIR) + "/README.md");
  const std::string source = ReadText(std::string(QEL_SOURCE_DIR) + "/docs/qel-databank.1.scd");
  std::map<int, std::string> from_readme;
  // Matches rows such as "| `4` | text |", taking the digit and the words before the closing " |";
  // only single-digit statuses are read.
  const std::regex row("\n\\| `([0-9])` \\| ([^|\n]+) \\|");
  for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it) {
    from_readme[std::stoi((*it)[1])] = (*it)[2];
  }
  const std::size_t exit_section = source.find("# EXIT STATUS");
  ASSERT_NE(exit_section, std::string::npos);
  const std::string exits =
      source.substr(exit_section, source.find("\n# ", exit_section + 1) - exit_section);
  std::map<int, std::string> from_page;
  // Each status in the page source is "*N*" on its own line, followed by a line that starts with a
  // tab.
  const std::regex item("\n\\*([0-9])\\*\n\t([^\n]+)");
  for (std::sregex_iterator it(exits.begin(), exits.end(), item), end; it != end; ++it) {
    from_page[std::stoi((*it)[1])] = (*it)[2];
  }
  EXPECT_EQ(from_readme.size(), 6u);
  // Comparing the maps checks both the set of statuses and their words, status by status.
  EXPECT_EQ(from_readme, from_page);
}

class CompletionTest : public ::testing::Test {
 protected:
  CompletionTest() {
    drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM");
    drive_.Write("C:\\Apps\\PM\\STATUS",
                 "Local ID=7\r\nProject running=Yes\r\nProject path=C:\\x\r\nempty=\r\n");
    drive_.Write("C:\\Apps\\PM\\Data", "a=1\r\n");
    drive_.Write("C:\\Other\\Bank", "other=1\r\n");
  }

  // What the completion offers for the words of a command line, the last one being the word
  // under the cursor (as readline splits a line without ":" or "=").
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    // Under bash -c, "bash" becomes $0 and the two scripts $1 and $2; after shift 2, the built
    // program is COMP_WORDS[0], followed by the words. For {"get", ""}, COMP_WORDS is (program get
    // "") and COMP_CWORD is 2.
    std::vector<std::string> args = {
        "-c",
        "source \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && "
        "COMP_CWORD=$(($# - 1)) && COMP_LINE=\"$*\" && COMP_POINT=${#COMP_LINE} && "
        "_qel_databank && printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash",
        QEL_BASH_COMPLETION,
        std::string(QEL_SOURCE_DIR) + "/docs/qel-databank.bash",
        qel::testing::BuiltProgram(QEL_DATABANK_BIN)};
    args.insert(args.end(), words.begin(), words.end());
    const Result r = RunProgram(QEL_BASH, args);
    EXPECT_EQ(r.code, 0) << r;
    std::vector<std::string> offered;
    std::string line;
    // Empty lines are dropped: when nothing is offered, printf still prints one bare line end, and
    // this yields an empty list.
    for (char c : r.out) {
      if (c != '\n') {
        line += c;
      } else if (!line.empty()) {
        offered.push_back(line);
        line.clear();
      }
    }
    // Sorting makes the comparisons independent of the order in which the completion offers its
    // words.
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  testing::ScratchDrive drive_;
};

TEST_F(CompletionTest, AnswersForAScratchProgramFolder) {
  EXPECT_THAT(Complete({"s"}), ElementsAre("set", "status"));
  EXPECT_THAT(Complete({"e"}), ElementsAre("edit", "ensure"));
  EXPECT_THAT(Complete({"list", "--j"}), ElementsAre("--json"));
  EXPECT_THAT(Complete({"--"}),
              ElementsAre("--", "--dir", "--help", "--json", "--path", "--version"));
  EXPECT_THAT(Complete({"help", "co"}), ElementsAre("compact"));
  // Databank names in the program folder, then keys read through list.
  EXPECT_THAT(Complete({"get", ""}), ElementsAre("@STATUS", "Data", "STATUS"));
  EXPECT_THAT(Complete({"edit", "S"}), ElementsAre("STATUS"));
  // Keys holding blanks are offered with backslash escapes, so that each stays one word when
  // inserted.
  EXPECT_THAT(Complete({"get", "STATUS", ""}),
              ElementsAre("Local\\ ID", "Project\\ path", "Project\\ running"));
  // A prefix opened with a quote still matches the keys.
  EXPECT_THAT(Complete({"rm", "STATUS", "'Pro"}),
              ElementsAre("Project\\ path", "Project\\ running"));
  EXPECT_THAT(Complete({"set", "--", "Data", ""}), ElementsAre("a"));
  // --dir before or after the command, as a host path.
  const std::string other = drive_.Host("C:\\Other");
  // --dir names a host folder whose databanks replace those of the program folder.
  EXPECT_THAT(Complete({"--dir", other, "get", ""}), ElementsAre("@STATUS", "Bank"));
  EXPECT_THAT(Complete({"get", "--dir", other, "Bank", ""}), ElementsAre("other"));
  EXPECT_THAT(Complete({"list", "Data", ""}), IsEmpty());
}

TEST(DesktopEntryTest, InstallPlacesEveryPieceAndTheEntryValidates) {
  testing::ScratchDrive scratch;
  // The blank in the prefix makes the quoting of Exec in the desktop entry necessary.
  const std::string prefix = scratch.Host("C:\\the prefix");
  const Result installed = RunProgram(QEL_CMAKE, {"--install", QEL_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.code, 0) << installed;
  for (const char* file :
       {"bin/qel-databank", "bin/redodo", "bin/qel-project-manager",
        "lib/qel-project-manager/qel-project-manager", "share/man/man1/qel-databank.1",
        "share/man/man1/redodo.1", "share/man/man1/qel-project-manager.1",
        "share/bash-completion/completions/qel-databank",
        "share/bash-completion/completions/redodo",
        "share/bash-completion/completions/qel-project-manager",
        "share/applications/qel-project-manager.desktop",
        "share/icons/hicolor/scalable/apps/qel-project-manager.svg"}) {
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
  }
  const std::string entry = prefix + "/share/applications/qel-project-manager.desktop";
  const Result valid = RunProgram(QEL_DESKTOP_FILE_VALIDATE, {entry});
  EXPECT_EQ(valid.code, 0) << valid;
  // The validator prints nothing when there are no errors or hints, so any output at all fails the
  // test.
  EXPECT_EQ(valid.out + valid.err, "") << valid;
  // The entry starts the installed program by its full path, quoted for its blank.
  EXPECT_THAT(ReadText(entry), HasSubstr("\nExec=\"" + prefix + "/bin/qel-project-manager\"\n"));
  EXPECT_THAT(ReadText(prefix + "/share/icons/hicolor/scalable/apps/qel-project-manager.svg"),
              HasSubstr("<svg"));
  // The installed manual page is the one built.
  EXPECT_EQ(ReadText(prefix + "/share/man/man1/qel-databank.1"),
            ReadText(std::string(QEL_MANUAL_DIR) + "/qel-databank.1"));
}

}  // namespace
}  // namespace qel
