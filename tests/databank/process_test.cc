// Real processes sharing one databank: concurrent writers, readers during writes, writers
// killed in the middle of a rewrite, racing creators. Every wait has a deadline.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "databank/databank.h"
#include "databank/format.h"
#include "helper_process.h"
#include "plans.h"
#include "platform/files.h"
#include "store_fixture.h"
#include "support/child_mode.h"
#include "support/databank_file.h"
#include "support/wait.h"

namespace qel::databank::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;
using qel::testing::ValueIn;

constexpr const char* kData = "C:\\Data\\Shared";

class ProcessTest : public StoreTest {
 protected:
  ProcessTest() {
    drive_.SetEnv("QEL_TEST_EXE", drive_.c_root() + "/Apps/PM/qel-project-manager");
    fs::create_directories(drive_.Host("C:\\Data"));
  }

  // Names in the temporary folder other than .keep: swap files left behind.
  std::vector<std::string> SwapFilesLeft() const {
    std::vector<std::string> names = FolderNames("C:\\TEMP");
    std::erase(names, ".keep");
    return names;
  }

  // Every line of the databank is a whole entry line ending in CR LF.
  void ExpectOnlyWholeLines(const std::string& bytes) const {
    for (const LineSpan& span : SplitLines(bytes)) {
      EXPECT_EQ(span.end_length, 2u) << LineText(bytes, span);
      EXPECT_NE(LineText(bytes, span).find('='), std::string_view::npos) << LineText(bytes, span);
    }
  }
};

TEST_F(ProcessTest, EightWritersOfDistinctKeysLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kKeys = 250;
  std::vector<ChildProcess> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back(Helper({"writer", kData, std::to_string(w), std::to_string(kKeys)}));
  }
  for (auto& writer : writers) {
    const ChildProcess::Result r = writer.Wait(seconds(120));
    EXPECT_EQ(r.code, 0) << r;
  }

  const std::string bytes = drive_.Read(kData);
  ExpectOnlyWholeLines(bytes);
  std::size_t expected_lines = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string want = plans::WriterFinalValue(w, i);
      expected_lines += !want.empty();
      const std::optional<std::string> got = ValueIn(bytes, plans::WriterKey(w, i));
      EXPECT_EQ(got.value_or(""), want) << plans::WriterKey(w, i);
    }
  }
  EXPECT_EQ(SplitLines(bytes).size(), expected_lines);  // no duplicates, nothing extra
  EXPECT_EQ(SwapFilesLeft(), std::vector<std::string>{});
  EXPECT_FALSE(drive_.Exists(kLogFile));  // no swap file ever timed out
}

TEST_F(ProcessTest, WritersOfOneKeyAndReadersNeverSeeATornValue) {
  constexpr int kWriters = 8;
  constexpr int kWrites = 500;
  constexpr int kReaders = 4;
  drive_.Write(kData, "Pad0=p\r\nPad1=p\r\nPad2=p\r\nPad3=p\r\nKey=" + plans::SameKeyValue(0, 0) +
                          "\r\nPad4=p\r\nPad5=p\r\nPad6=p\r\nPad7=p\r\n");
  const std::string stop = drive_.Host("C:\\stop");
  std::vector<ChildProcess> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back(Helper({"reader", kData, "Key", stop, "whole"}));
  }
  std::vector<ChildProcess> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back(Helper({"same-key", kData, std::to_string(w), std::to_string(kWrites)}));
  }
  for (auto& writer : writers) {
    const ChildProcess::Result r = writer.Wait(seconds(120));
    EXPECT_EQ(r.code, 0) << r;
  }
  drive_.Write("C:\\stop", "");
  for (auto& reader : readers) {
    const std::optional<std::string> reads = reader.ReadLine(seconds(30));
    const ChildProcess::Result r = reader.Wait(seconds(30));
    EXPECT_EQ(r.code, 0) << r;
    std::printf("reads during the writes: %s\n", reads.value_or("none").c_str());
  }

  // The last write of all is some writer's last.
  const std::string final_value = ValueIn(drive_.Read(kData), "Key").value_or("");
  bool is_a_last_value = false;
  for (int w = 0; w < kWriters; ++w) {
    is_a_last_value |= final_value == plans::SameKeyValue(w, kWrites - 1);
  }
  EXPECT_TRUE(is_a_last_value) << final_value;
  ExpectOnlyWholeLines(drive_.Read(kData));
  EXPECT_EQ(SwapFilesLeft(), std::vector<std::string>{});
}

TEST_F(ProcessTest, ReaderOfAnUnchangedKeyNeverReadsEmptyDuringRewrites) {
  drive_.Write(kData, "Stable=still here\r\nL=" + plans::RewriteValue(0) + "\r\n" +
                          plans::RewriteContent(0));
  const std::string stop = drive_.Host("C:\\stop");
  ChildProcess reader(Helper({"reader", kData, "Stable", stop, "stable=still here"}));
  ChildProcess first(Helper({"rewriter", kData, "1", "100", "K"}));
  ChildProcess second(Helper({"rewriter", kData, "1", "100", "L"}));
  EXPECT_EQ(first.Wait(seconds(60)).code, 0) << first.Wait();
  EXPECT_EQ(second.Wait(seconds(60)).code, 0) << second.Wait();
  drive_.Write("C:\\stop", "");
  const std::optional<std::string> reads = reader.ReadLine(seconds(30));
  EXPECT_EQ(reader.Wait(seconds(30)).code, 0) << reader.Wait();
  std::printf("reads during the rewrites: %s\n", reads.value_or("none").c_str());
  EXPECT_EQ(ValueIn(drive_.Read(kData), "Stable"), "still here");
}

TEST_F(ProcessTest, RewriterKilledAtRandomLeavesOldOrNewContent) {
  constexpr int kRewrites = 200;
  constexpr int kBatch = 10;   // rewrites a process is given
  constexpr int kRounds = 60;  // processes started and killed
  drive_.SetEnv("QEL_SWAP_TIMEOUT_MS", "60");
  drive_.Write(kData, plans::RewriteContent(0));
  std::mt19937 random(20261207);
  // Kill delays from 10 microseconds to 3 milliseconds, spread evenly on a log scale, so
  // that both short and long rewrites are hit at every stage.
  std::uniform_real_distribution<double> exponent(0.0, 1.0);
  const auto delay = [&] {
    return std::chrono::microseconds(static_cast<long>(10.0 * std::pow(300.0, exponent(random))));
  };

  int done = 0;  // the last rewrite found complete in the file
  int kills = 0;
  int swaps_left_by_kills = 0;
  for (int round = 0; round < kRounds && done < kRewrites; ++round) {
    const int last = std::min(done + kBatch, kRewrites);
    ChildProcess rewriter(
        Helper({"rewriter", kData, std::to_string(done + 1), std::to_string(last)}));
    // Once it got through (after the time-out, when the last kill left a swap file) and
    // made a first rewrite, it is killed at a random moment of the ones that follow.
    ASSERT_EQ(rewriter.ReadLine(seconds(30)), "done " + std::to_string(done + 1));
    std::this_thread::sleep_for(delay());
    const ChildProcess::Result status = rewriter.Kill();
    ASSERT_TRUE(status.succeeded() ||
                (status.signal == ChildProcess::kKillSignal && !status.timed_out))
        << status;
    if (status.signal == ChildProcess::kKillSignal) {
      ++kills;
      swaps_left_by_kills += !SwapFilesLeft().empty();
    }

    // The file holds one rewrite's complete content, at least the one the process reported.
    const std::string bytes = drive_.Read(kData);
    int found = -1;
    for (int i = done + 1; i <= last && found < 0; ++i) {
      if (bytes == plans::RewriteContent(i)) found = i;
    }
    ASSERT_GE(found, 0) << "after kill " << kills << ": [" << bytes << "]";
    done = found;
  }
  // The next writer gets through, after the time-out when the kill left a swap file.
  ChildProcess last(
      Helper({"rewriter", kData, std::to_string(done + 1), std::to_string(kRewrites)}));
  EXPECT_EQ(last.Wait(seconds(60)).code, 0) << last.Wait();
  EXPECT_EQ(drive_.Read(kData), plans::RewriteContent(kRewrites));
  EXPECT_EQ(SwapFilesLeft(), std::vector<std::string>{});
  // The hidden copies of the killed rewrites went with the last process's first rewrite.
  EXPECT_EQ(FolderNames("C:\\Data"), std::vector<std::string>{"Shared"});
  EXPECT_GT(kills, 0);
  if (swaps_left_by_kills > 0) {
    EXPECT_NE(drive_.Read(kLogFile).find("TIMEOUT. File removed."), std::string::npos);
  }
  std::printf("kills %d, swap files left by them %d, rewrites %d before the last process\n", kills,
              swaps_left_by_kills, done);
}

TEST_F(ProcessTest, NextWriterTakesOverTheSwapFileOfADeadWriter) {
  drive_.Write(kData, plans::RewriteContent(0));
  drive_.SetEnv("QEL_SWAP_TIMEOUT_MS", "200");
  drive_.Write("C:\\TEMP\\DSP.Data.Shared.TMP", "999999\r\n");
  EXPECT_EQ(RunHelper({"rewriter", kData, "1", "3"}), 0);
  EXPECT_EQ(drive_.Read(kData), plans::RewriteContent(3));
  EXPECT_EQ(SwapFilesLeft(), std::vector<std::string>{});
  EXPECT_NE(drive_.Read(kLogFile).find(
                "| !!! Swap conflict [C:\\TEMP\\DSP.Data.Shared.TMP] TIMEOUT. File removed.\r\n"),
            std::string::npos);
}

TEST_F(ProcessTest, RacingCreatorsNeverLoseTheirFile) {
  constexpr int kRounds = 150;
  fs::create_directories(drive_.Host("C:\\Barrier"));
  const std::string barrier = drive_.Host("C:\\Barrier");
  ChildProcess a(Helper({"ensure", "C:\\Data\\Race", std::to_string(kRounds), "0", barrier}));
  ChildProcess b(Helper({"ensure", "C:\\Data\\Race", std::to_string(kRounds), "1", barrier}));
  EXPECT_EQ(a.Wait(seconds(60)).code, 0) << a.Wait();
  EXPECT_EQ(b.Wait(seconds(60)).code, 0) << b.Wait();
  const std::regex created(
      "INTERNAL FLAG = EXISTS!\r\nTDS = \\d\\d:\\d\\d:\\d\\d \\d\\d-\\d\\d-\\d{4}\r\n");
  for (int r = 0; r < kRounds; ++r) {
    const std::string name = "C:\\Data\\Race" + std::to_string(r);
    EXPECT_TRUE(std::regex_match(drive_.Read(name), created)) << name << ": " << drive_.Read(name);
  }
  // Nothing but the databanks (no hidden file left behind).
  EXPECT_EQ(FolderNames("C:\\Data").size(), static_cast<std::size_t>(kRounds));
}

// ---- Reads during writes in place: never a mixture of two values

struct InPlaceCase {
  const char* name;
  std::size_t padding;  // the bytes of the line before the value's line
  std::size_t width;    // the value's width
  int writes;
};

// A value across the 64 KiB boundary (the line "P=ppp..." ends 12 bytes before it), and one
// longer than 64 KiB.
const InPlaceCase kInPlaceCases[] = {
    {"AcrossA64KiBBoundary", 65522, 20, 6000},
    {"LongerThan64KiB", 100, 120000, 1000},
};

class InPlaceReadTest : public ProcessTest, public ::testing::WithParamInterface<InPlaceCase> {};

// Readers in a loop against a writer that overwrites the value in place again and again: each
// value read is one the writer wrote, whole.
TEST_P(InPlaceReadTest, ReadersNeverSeeAMixture) {
  const InPlaceCase& c = GetParam();
  constexpr int kReaders = 2;
  drive_.Write(kData, "P=" + std::string(c.padding, 'p') +
                          "\r\nColor=" + plans::InPlaceValue(1, c.width) + "\r\n");
  const std::string stop = drive_.Host("C:\\stop");
  const std::string mode = "in-place=" + std::to_string(c.width);
  std::vector<ChildProcess> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back(Helper({"reader", kData, "Color", stop, mode}));
  }
  ChildProcess writer(
      Helper({"in-place", kData, "Color", std::to_string(c.width), std::to_string(c.writes)}));
  const ChildProcess::Result written = writer.Wait(seconds(120));
  EXPECT_EQ(written.code, 0) << written;
  drive_.Write("C:\\stop", "");
  for (auto& reader : readers) {
    const ChildProcess::Result r = reader.Wait(seconds(30));
    EXPECT_EQ(r.code, 0) << r;
    std::printf("reads during the writes: %s", r.out.c_str());
  }
  EXPECT_TRUE(
      plans::IsWholeInPlaceValue(ValueIn(drive_.Read(kData), "Color").value_or(""), c.width));
}

INSTANTIATE_TEST_SUITE_P(Values, InPlaceReadTest, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hidden copies left by writers that were killed

// Makes the hidden copies a replace and a creation of the file NAME in the host folder DIR
// would make (args: DIR NAME "go" or "stay"), says "made", and with "stay" runs on until its
// stdin ends.
QEL_CHILD_MODE(LeaveCopies) {
  const int me = platform::CurrentProcessId();
  for (const char* suffix : {".tmp", ".new"}) {
    std::FILE* f = std::fopen(
        (args.at(0) + "/" + platform::HiddenCopyName(args.at(1), me, suffix)).c_str(), "w");
    if (f == nullptr) return 1;
    std::fputs("half a copy", f);
    std::fclose(f);
  }
  std::printf("made\n");
  std::fflush(stdout);
  if (args.at(2) == "stay") {
    while (std::getchar() != EOF) {
    }
  }
  return 0;
}

// The copies of a writer that no longer runs go with the next whole-file rewrite of the
// databank by another process (not with an append); those of a writer that still runs, and
// names that are not such copies, stay.
TEST_F(ProcessTest, CopiesOfDeadWritersGoWithTheNextRewrite) {
  drive_.Write(kData, plans::RewriteContent(0));
  const std::string folder = drive_.Host("C:\\Data");
  const ChildProcess::Result dead =
      ChildProcess::Run(qel::testing::ChildModeLaunch("LeaveCopies", {folder, "Shared", "go"}));
  ASSERT_EQ(dead.out, "made\n") << dead;
  ChildProcess::Launch stay_launch =
      qel::testing::ChildModeLaunch("LeaveCopies", {folder, "Shared", "stay"});
  stay_launch.stdin_open = true;
  ChildProcess live(stay_launch);
  ASSERT_TRUE(live.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "made\n"; }, seconds(10)));
  const std::vector<std::string> others = {".Other.1.tmp", ".Shared.x.tmp", ".Shared.1.tmp.keep"};
  for (const std::string& name : others) drive_.Write("C:\\Data\\" + name, "");
  std::vector<std::string> all_copies = FolderNames("C:\\Data");
  ASSERT_EQ(all_copies.size(), 8u);

  // An append looks at no folder.
  EXPECT_EQ(RunHelper({"append-serial", kData, "File", "x"}), 0);
  EXPECT_EQ(FolderNames("C:\\Data"), all_copies);

  EXPECT_EQ(RunHelper({"rewriter", kData, "1", "1"}), 0);
  std::vector<std::string> expected = others;
  for (const char* suffix : {".tmp", ".new"}) {
    expected.push_back(platform::HiddenCopyName("Shared", live.id(), suffix));
  }
  expected.push_back("Shared");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames("C:\\Data"), expected);
  live.CloseStdin();
  EXPECT_EQ(live.Wait(seconds(10)).code, 0);
}

// ---- A swap file that keeps changing

// Puts a new file at the host path PATH every PERIOD_MS milliseconds, for TOTAL_MS, then
// removes it (args: PATH PERIOD_MS TOTAL_MS).
QEL_CHILD_MODE(RenewSwap) {
  const std::string path = args.at(0);
  const auto period = milliseconds(std::stoi(args.at(1)));
  const auto end = std::chrono::steady_clock::now() + milliseconds(std::stoi(args.at(2)));
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    const std::string temp = path + ".renew";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%d\r\n", 900000 + i);
    std::fclose(f);
    // (Windows refuses a rename over a file that a reader holds open for that moment.)
    std::error_code renamed;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::rename(temp, path, renamed);
      if (!renamed) break;
      std::this_thread::sleep_for(milliseconds(1));
    }
    if (renamed) return 1;
    std::this_thread::sleep_for(period);
  }
  std::remove(path.c_str());
  return 0;
}

// Another writer that renews the swap file again and again holds a rewrite for a few swap
// time-outs at most: then the write is given up, with its line in the log, and the databank
// is as it was.
TEST_F(ProcessTest, SwapFileThatKeepsChangingHoldsAWriteForAFewTimeoutsAtMost) {
  drive_.Write(kData, plans::RewriteContent(0));
  drive_.SetEnv("QEL_SWAP_TIMEOUT_MS", "300");
  const std::string swap = drive_.Host("C:\\TEMP\\DSP.Data.Shared.TMP");
  ChildProcess renewer(qel::testing::ChildModeLaunch("RenewSwap", {swap, "100", "60000"}));
  ASSERT_TRUE(qel::testing::WaitFor([&] { return fs::exists(swap); }));

  const auto start = std::chrono::steady_clock::now();
  const ChildProcess::Result rewrite =
      ChildProcess::Run(Helper({"rewriter", kData, "1", "1"}), seconds(15));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(rewrite.timed_out) << rewrite;
  EXPECT_EQ(rewrite.code, 1) << rewrite;
  EXPECT_NE(rewrite.err.find("rewrite 1"), std::string::npos) << rewrite;
  EXPECT_LT(waited, seconds(10));
  EXPECT_EQ(drive_.Read(kData), plans::RewriteContent(0));
  EXPECT_NE(drive_.Read(kLogFile).find("| !!! Swap conflict [C:\\TEMP\\DSP.Data.Shared.TMP] "
                                       "TIMEOUT. File kept changing for ["),
            std::string::npos)
      << drive_.Read(kLogFile);
  renewer.Kill();
}

}  // namespace
}  // namespace qel::databank::testing
