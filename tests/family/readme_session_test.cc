// The first session of the README, run as it stands there.
//
// The README marks each block of the session with "<!-- session: LABEL -->" before its
// console block: "terminal 1" (the program, which runs until it is closed), "terminal 2" (the
// tool while the program runs) and "after closing". Each "$ " line is a command, the lines up
// to the next one its output. The session runs on a fresh drive C: in its default place (HOME
// is a scratch folder holding the project folder, home/you/qel, with the built programs in
// build/ as make leaves them) and without a display. Between the blocks the test does what the
// person does: it waits until the program has signed in, and closes it with Ctrl-C (SIGINT).
// Outputs are compared with the scratch folder taken out of the paths, and with dates, times
// and the blanks between columns made alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_path.h"
#include "support/child_process.h"
#include "support/databank_file.h"
#include "support/program_fixture.h"
#include "support/scratch.h"

#ifndef QEL_SOURCE_DIR
#error "QEL_SOURCE_DIR must name the project folder"
#endif

namespace qel::family {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

struct Command {
  std::string line;                   // as written after "$ "
  std::vector<std::string> expected;  // its output lines
};

struct Block {
  std::string label;
  std::vector<Command> commands;
};

// The session's blocks, in README order.
std::vector<Block> SessionBlocks(const std::string& readme) {
  static const std::string kMarker = "<!-- session: ";
  std::vector<Block> blocks;
  std::istringstream in(readme);
  std::string line;
  Block* block = nullptr;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind(kMarker, 0) == 0) {
      const std::size_t end = line.find(" -->");
      blocks.push_back({line.substr(kMarker.size(), end - kMarker.size()), {}});
      block = &blocks.back();
      continue;
    }
    if (block == nullptr) continue;
    if (!inside) {
      inside = line.rfind("```console", 0) == 0;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      inside = false;
      block = nullptr;
    } else if (line.rfind("$ ", 0) == 0) {
      block->commands.push_back({line.substr(2), {}});
    } else if (!block->commands.empty()) {
      block->commands.back().expected.push_back(line);
    }
  }
  return blocks;
}

// The words of a command line: split at blanks, with '...' and "..." keeping theirs (no
// escapes, no expansions: the session needs none).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Text as compared: dates and times made alike, runs of blanks made one (the widths of the
// columns follow the paths), no blanks at line ends.
std::string Comparable(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)"),
                                       "MM-DD-YYYY HH:MM:SS");
  out = std::regex_replace(out, std::regex(" +"), " ");
  out = std::regex_replace(out, std::regex(" \n"), "\n");
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

class ReadmeSessionTest : public ::testing::Test {
 protected:
  ReadmeSessionTest()
      : scratch_(fs::path(drive_.c_root()).parent_path().string()),
        home_(scratch_ + "/home/you"),
        project_(home_ + "/qel") {
    // The defaults: drive C: under HOME, no temporary folder named.
    drive_.SetEnv("QEL_DRIVE_C", std::nullopt);
    drive_.SetEnv("XDG_DATA_HOME", std::nullopt);
    drive_.SetEnv("HOME", home_);
    // The project folder as make leaves it.
    testing::PlaceProgram(QEL_PROGRAM_PATH,
                          project_ + "/build/project-manager/qel-project-manager");
    testing::PlaceProgram(QEL_DATABANK_BIN, project_ + "/build/bin/qel-databank");
    testing::PlaceProgram(QEL_REDODO, project_ + "/build/bin/redodo");
    fs::create_symlink("../project-manager/qel-project-manager",
                       project_ + "/build/bin/qel-project-manager");
    fs::create_directories(scratch_ + "/runtime");
    fs::permissions(scratch_ + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  }

  ChildProcess::Launch LaunchOf(const std::string& line) const {
    std::vector<std::string> words = Words(line);
    ChildProcess::Launch launch;
    launch.program = project_ + "/" + words.at(0);
    launch.args.assign(words.begin() + 1, words.end());
    launch.cwd = project_;
    launch.env = {{"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
                  {"QT_QPA_PLATFORM", std::nullopt}, {"QEL_WINDOW_STYLE", std::nullopt},
                  {"QEL_PROGRAM_DIR", std::nullopt}, {"XDG_RUNTIME_DIR", scratch_ + "/runtime"}};
    return launch;
  }

  // What a program wrote, as the README shows it: the scratch folder taken out of host paths
  // ("/tmp/qel-test-x/home/you" is "/home/you") and of drive paths.
  std::string AsShown(const std::string& output) const {
    std::string text = output;
    std::string drive_form = platform::DrivePathOf(scratch_);  // "Z:\tmp\qel-test-x"
    Replace(text, drive_form, "Z:");
    Replace(text, scratch_, "");
    return text;
  }

  // Runs the commands of a block one after the other, each to its end.
  void RunToEnd(const Block& block) {
    for (const Command& command : block.commands) {
      SCOPED_TRACE(command.line);
      const ChildProcess::Result r = ChildProcess::Run(LaunchOf(command.line));
      EXPECT_TRUE(r.succeeded()) << r;
      EXPECT_EQ(Comparable(AsShown(r.out + r.err)), Comparable(Joined(command.expected)));
    }
  }

  testing::ScratchDrive drive_;
  std::string scratch_;
  std::string home_;
  std::string project_;
};

TEST_F(ReadmeSessionTest, RunsAsWritten) {
  std::ifstream in(std::string(QEL_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  const std::vector<Block> blocks = SessionBlocks(readme.str());
  ASSERT_EQ(blocks.size(), 3u) << "the README's session lost a block";
  ASSERT_EQ(blocks[0].label, "terminal 1");
  ASSERT_EQ(blocks[1].label, "terminal 2");
  ASSERT_EQ(blocks[2].label, "after closing");
  ASSERT_EQ(blocks[0].commands.size(), 1u);
  ASSERT_FALSE(blocks[1].commands.empty());

  // Terminal 1: the program, until it has said what the README shows and signed in.
  const Command& start = blocks[0].commands[0];
  ChildProcess program(LaunchOf(start.line));
  ASSERT_TRUE(program.started()) << program.Wait();
  const std::string expected = Comparable(Joined(start.expected));
  EXPECT_TRUE(program.WaitForOutput(
      [&](const std::string& out, const std::string& err) {
        return Comparable(AsShown(out + err)) == expected;
      },
      std::chrono::seconds(60)))
      << "it wrote:\n"
      << program.Out() << program.Err();
  const std::string status = home_ + "/.local/share/qel/drive_c/Temp/STATUS";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::ValueIn(testing::ReadFileBytes(status), "Project running") != "Yes") {
    ASSERT_TRUE(program.Running()) << program.Wait();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program did not sign in";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Terminal 2, while it runs.
  RunToEnd(blocks[1]);

  // Ctrl-C in terminal 1: it signs out and ends, having said nothing more.
  const ChildProcess::Result closed = program.Stop(SIGINT);
  EXPECT_TRUE(closed.succeeded()) << closed;
  EXPECT_EQ(Comparable(AsShown(closed.out + closed.err)), expected);

  RunToEnd(blocks[2]);
}

}  // namespace
}  // namespace qel::family
