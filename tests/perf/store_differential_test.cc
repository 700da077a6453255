// The store's operations give the same answers and leave the same bytes with its caches on
// (the read, write, serial and line-count caches and the line index) and off
// (CachingDisabled), over one long scripted run on one databank, with other processes
// writing the databank between the operations.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "support/child_process.h"
#include "support/modules.h"
#include "support/scratch.h"

#ifndef PERF_SCAN_HELPER
#error "PERF_SCAN_HELPER must name the helper program"
#endif

namespace qel::databank {
namespace {

constexpr const char* kBank = "C:\\Data\\Bank";

// One step of the script.
struct Step {
  enum Kind {
    kSet,
    kQuery,
    kAppendSerial,
    kNextFree,
    kLineCount,
    kFileEnds,
    kRemove,
    kForget,
    kEnsure,
    kOther,  // another process: args for perf_scan_helper
  } kind;
  std::string a;
  std::string b;
  std::vector<std::string> args;
};

std::string Address(int i) { return "qel://7/C:\\Apps\\A\\File " + std::to_string(i) + ".txt"; }

std::vector<Step> Script(unsigned seed) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  static const std::vector<std::string> keys = {"Name",  "name",  "Run path", "File1", "File2",
                                                "File3", "File7", "Author",   "x"};
  static const std::vector<std::string> values = {
      "Bo",         "Alpha",   "a much wider value", "", "qel://7/C:\\Apps\\A\\File 3.txt",
      "  spaced  ", "=equals="};
  std::vector<Step> script;
  for (int i = 0; i < 400; ++i) {
    const int roll = below(100);
    Step step{Step::kQuery, "", "", {}};
    if (roll < 22) {
      step = {Step::kSet, keys[below(keys.size())], values[below(values.size())], {}};
    } else if (roll < 40) {
      step = {Step::kQuery, keys[below(keys.size())], "", {}};
    } else if (roll < 60) {
      step = {Step::kAppendSerial, Address(below(60)), "", {}};
    } else if (roll < 65) {
      step = {Step::kNextFree, "", "", {}};
    } else if (roll < 70) {
      step = {Step::kLineCount, "", "", {}};
    } else if (roll < 82) {
      static const std::vector<std::string> ends = {"File 3.txt", "\\a\\file 12.TXT", "",
                                                    "qel://7/C:\\Apps\\A\\File 5.txt", "zzz"};
      step = {Step::kFileEnds,
              below(2) ? ends[below(ends.size())] : Address(below(60)).substr(8),
              "",
              {}};
    } else if (roll < 86) {
      step = {Step::kRemove, below(2) ? "File" + std::to_string(1 + below(8)) : "Name", "", {}};
    } else if (roll < 88) {
      step = {Step::kForget, below(2) ? kBank : "Name", "", {}};
    } else if (roll < 90) {
      step = {Step::kEnsure, "", "", {}};
    } else {
      switch (below(5)) {
        case 0:
          step.args = {"append-serial", kBank, "File", Address(100 + i)};
          break;
        case 1:
          step.args = {"set", kBank, "File" + std::to_string(1 + below(6)), Address(200 + i)};
          break;
        case 2:
          step.args = {"remove", kBank, "File" + std::to_string(1 + below(6))};
          break;
        case 3:
          step.args = {"raw-append", kBank,
                       "File" + std::to_string(1 + below(9)) + "=" + Address(i)};
          break;
        default:
          step.args = {"raw-append", kBank, "\\r\\nName=" + std::to_string(i) + "\\r\\n"};
          break;
      }
      step.kind = Step::kOther;
    }
    script.push_back(step);
  }
  return script;
}

// Runs the helper with args as another process and waits for it (a minute at most); whether
// it ended on its own. A write that is refused (exit 1) is part of the script too.
bool RunOther(const std::vector<std::string>& args) {
  const qel::testing::ChildProcess::Result r =
      qel::testing::ChildProcess::Run({.program = qel::testing::BuiltProgram(PERF_SCAN_HELPER), .args = args});
  return r.started && !r.timed_out && r.signal == 0;
}

// What a write did, as far as the file is concerned: a write-cache hit and a file found
// holding the value both leave the file alone.
std::string Did(const WriteResult& result) {
  const SetOutcome outcome = result.outcome;
  switch (outcome) {
    case SetOutcome::kIgnored:
      return "ignored";
    case SetOutcome::kCached:
    case SetOutcome::kUnchanged:
      return "unchanged";
    case SetOutcome::kAppended:
      return "appended";
    case SetOutcome::kInscribed:
      return "inscribed";
    case SetOutcome::kRewritten:
      return "rewritten";
    case SetOutcome::kFailed:
      return "FAILED";
  }
  return "?";
}

// Runs the script; returns what every step answered, one line each.
std::string RunScript(const std::vector<Step>& script) {
  std::string transcript;
  for (const Step& step : script) {
    std::string line;
    switch (step.kind) {
      case Step::kSet:
        line = "set " + Did(DatabankSet(kBank, step.a, step.b));
        break;
      case Step::kQuery:
        line = "query [" + DatabankQuery(kBank, step.a) + "]";
        break;
      case Step::kAppendSerial:
        line = "append " + Did(AppendSerial(kBank, "File", step.a));
        break;
      case Step::kNextFree:
        line = "next " + std::to_string(NextFreeSerial(kBank, "File"));
        break;
      case Step::kLineCount:
        line = "lines " + std::to_string(LineCount(kBank));
        break;
      case Step::kFileEnds:
        line = std::string("ends ") + (FileEntryEndsWith(kBank, step.a) ? "yes" : "no");
        break;
      case Step::kRemove:
        line = "remove " + Did(RemoveEntry(kBank, step.a));
        break;
      case Step::kForget:
        ForgetCached(std::string(step.a));
        line = "forget";
        break;
      case Step::kEnsure:
        (void)EnsureDatabank(kBank);
        line = "ensure";
        break;
      case Step::kOther:
        line = std::string("other ") + (RunOther(step.args) ? "ran" : "FAILED");
        break;
    }
    transcript += line + "\n";
  }
  return transcript;
}

TEST(StoreDifferentialTest, CachingOnAndOffAnswerAndWriteAlike) {
  testing::ScratchDrive drive;
  const std::string start =
      "INTERNAL FLAG = EXISTS!\r\nTDS = 09:34:12 12-07-2026\r\nTitle line\r\n"
      "File1=" +
      Address(1) + "\r\nFile2=" + Address(2) + "\r\nfile4=" + Address(4) + "\r\nName = Alpha\r\n";
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<Step> script = Script(seed);
    std::string transcripts[2];
    std::string bytes[2];
    for (const bool caching : {true, false}) {
      qel::testing::ScopedStore store(databank::StoreOptions{.caching = caching});
      drive.Write(kBank, start);
      transcripts[caching] = RunScript(script);
      bytes[caching] = drive.Read(kBank);
    }
    // "TDS" holds the file's modification time when EnsureDatabank adds it: blanked.
    const auto without_tds = [](std::string text) {
      std::string out;
      std::size_t start_of_line = 0;
      while (start_of_line < text.size()) {
        std::size_t end = text.find('\n', start_of_line);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start_of_line, end - start_of_line);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && EqualsIgnoreCase(Trim(line.substr(0, eq)), "TDS")) {
          line = "TDS=*\n";
        }
        out += line;
        start_of_line = end;
      }
      return out;
    };
    EXPECT_EQ(transcripts[true], transcripts[false]);
    EXPECT_EQ(without_tds(bytes[true]), without_tds(bytes[false]));
    EXPECT_EQ(transcripts[true].find("FAILED"), std::string::npos);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qel::databank
