// The helper program of the databank store's multi-process tests: one writer, reader,
// rewriter or creator of a databank, as a real process of its own.
//
//   databank_helper append-serial DATABANK BASE VALUE
//   databank_helper writer DATABANK W KEYS          keys W<w>K<i> (plans.h), exit 1 on a failure
//   databank_helper same-key DATABANK W COUNT        COUNT values of "Key", every tenth write
//                                                    also rewrites the whole file
//   databank_helper reader DATABANK KEY STOPFILE MODE
//                   MODE "whole": every value read must be one written whole (plans.h)
//                   MODE "stable=V": every value read must be V
//                   MODE "in-place=N": every value read must be N "A" or N "B" (plans.h),
//                   read as fast as it goes
//   databank_helper in-place DATABANK KEY N COUNT   COUNT values of KEY, N "A" and N "B" in
//                                                    turn, each written in place
//   databank_helper rewriter DATABANK FROM TO [KEY]  rewrites i = FROM..TO of KEY ("K",
//                                                    plans.h); writes "done i" on stdout
//                                                    after each
//   databank_helper ensure DATABANKPREFIX ROUNDS W BARRIERDIR
//
// The parent's environment gives the drive mapping; QEL_TEST_EXE (a host path) places the
// program, so that its log lands beside the test's; QEL_SWAP_TIMEOUT_MS shortens the swap
// conflict time-out of the helper's store.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "databank/databank.h"
#include "databank/store.h"
#include "plans.h"
#include "platform/environment_test_helper.h"
#include "support/child_process.h"

namespace db = qel::databank;
namespace plans = qel::databank::plans;

namespace {

bool Failed(db::SetOutcome outcome) {
  return outcome == db::SetOutcome::kFailed || outcome == db::SetOutcome::kIgnored;
}

// The failure of the last write that failed, for the message.
std::string last_failure;

bool Failed(const db::WriteResult& result) {
  if (result.failure) last_failure = result.failure->Text();
  return Failed(result.outcome);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "databank_helper: %s%s\n", what.c_str(),
               last_failure.empty() ? "" : (": " + last_failure).c_str());
  return 1;
}

int Writer(const std::string& databank, int w, int keys) {
  for (int i = 0; i < keys; ++i) {
    const std::string key = plans::WriterKey(w, i);
    if (Failed(db::DatabankSet(databank, key, plans::WriterFirstValue(w, i)))) {
      return Fail("first write of " + key);
    }
    db::SetOutcome outcome = db::SetOutcome::kUnchanged;
    switch (i % 5) {
      case 1:
        outcome = db::DatabankSet(databank, key, plans::WriterWideValue(w, i)).outcome;
        break;
      case 2:
        outcome = db::RemoveEntry(databank, key).outcome;
        if (!Failed(outcome))
          outcome = db::DatabankSet(databank, key, plans::WriterFinalValue(w, i)).outcome;
        break;
      case 3:
        outcome = db::DatabankSet(databank, key, plans::WriterFinalValue(w, i)).outcome;
        break;
      case 4:
        outcome = db::RemoveEntry(databank, key).outcome;
        break;
      default:
        break;
    }
    if (Failed(outcome)) return Fail("second write of " + key);
  }
  return 0;
}

int SameKey(const std::string& databank, int w, int count) {
  const std::string pad = "Pad" + std::to_string(w);
  for (int j = 0; j < count; ++j) {
    if (Failed(db::DatabankSet(databank, "Key", plans::SameKeyValue(w, j)))) {
      return Fail("write " + std::to_string(j));
    }
    if (j % 10 == 9) {
      // A wider value of another key: the whole file is rewritten and every line after
      // that key moves.
      if (Failed(db::DatabankSet(databank, pad,
                                 std::string(static_cast<std::size_t>(j / 10 + 2), 'p')))) {
        return Fail("pad write " + std::to_string(j));
      }
    }
  }
  return 0;
}

int InPlace(const std::string& databank, const std::string& key, std::size_t width, int count) {
  for (int j = 0; j < count; ++j) {
    const db::WriteResult result = db::DatabankSet(databank, key, plans::InPlaceValue(j, width));
    if (result.outcome != db::SetOutcome::kInscribed) {
      return Fail("write " + std::to_string(j) + " not made in place");
    }
  }
  return 0;
}

int Reader(const db::Store& store, const std::string& databank, const std::string& key,
           const std::string& stop_file, const std::string& mode) {
  // Why the last read found nothing, for the message of a failed read.
  const auto why = [&store] {
    return store.read_failure() ? " (" + store.read_failure()->Text() + ")"
                                : std::string(" (the file or the key not found)");
  };
  const std::string stable = mode.rfind("stable=", 0) == 0 ? mode.substr(7) : "";
  const std::size_t in_place =
      mode.rfind("in-place=", 0) == 0 ? static_cast<std::size_t>(std::stoul(mode.substr(9))) : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  long reads = 0;
  while (!std::filesystem::exists(stop_file)) {
    if (std::chrono::steady_clock::now() > deadline) return Fail("reader never told to stop");
    const std::string value = db::DatabankQuery(databank, key);
    ++reads;
    if (in_place > 0) {
      if (!plans::IsWholeInPlaceValue(value, in_place)) {
        const std::size_t as =
            static_cast<std::size_t>(std::count(value.begin(), value.end(), 'A'));
        return Fail("torn value of " + std::to_string(value.size()) + " bytes, " +
                    std::to_string(as) + " of them \"A\", after " + std::to_string(reads) +
                    " reads");
      }
      continue;
    }
    if (!stable.empty()) {
      if (value != stable) {
        return Fail("read [" + value + "] instead of [" + stable + "]" +
                    (value.empty() ? why() : ""));
      }
    } else if (!plans::IsWholeSameKeyValue(value)) {
      return Fail("torn value [" + value + "]" + (value.empty() ? why() : ""));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  std::printf("%ld\n", reads);
  return 0;
}

int Rewriter(const std::string& databank, int from, int to, const std::string& key) {
  for (int i = from; i <= to; ++i) {
    const db::WriteResult result = db::DatabankSet(databank, key, plans::RewriteValue(i));
    if (result.outcome != db::SetOutcome::kRewritten) {
      if (result.failure) last_failure = result.failure->Text();
      return Fail("rewrite " + std::to_string(i));
    }
    std::printf("done %d\n", i);
    std::fflush(stdout);
  }
  return 0;
}

// Waits until the other creator reached the same round (a file each in the barrier folder).
bool Barrier(const std::string& dir, int round, int w) {
  const std::string mine = dir + "/" + std::to_string(round) + "." + std::to_string(w);
  const std::string theirs = dir + "/" + std::to_string(round) + "." + std::to_string(1 - w);
  std::FILE* f = std::fopen(mine.c_str(), "w");
  if (f == nullptr) return false;
  std::fclose(f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(theirs)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

int Ensure(const std::string& prefix, int rounds, int w, const std::string& barrier_dir) {
  for (int r = 0; r < rounds; ++r) {
    if (!Barrier(barrier_dir, r, w)) return Fail("barrier " + std::to_string(r));
    (void)db::EnsureDatabank(prefix + std::to_string(r));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qel::testing::ChildProcess::UseBytesOnStandardStreams();
  if (const char* exe = std::getenv("QEL_TEST_EXE"))
    qel::platform::SetExecutablePathForTesting(exe);
  const std::string mode = argc > 1 ? argv[1] : "";
  db::StoreOptions options;
  if (const char* ms = std::getenv("QEL_SWAP_TIMEOUT_MS")) {
    options.swap_timeout = std::chrono::milliseconds(std::atoi(ms));
  }
  options.caching = mode != "reader";  // a reader reads every value from the file
  db::Store store(options);
  db::Store::Scope use_store(store);
  store.Start();
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  auto number = [&](int i) { return std::atoi(arg(i).c_str()); };

  if (mode == "append-serial" && argc == 5) {
    return Failed(db::AppendSerial(arg(2), arg(3), arg(4))) ? 1 : 0;
  }
  if (mode == "writer" && argc == 5) return Writer(arg(2), number(3), number(4));
  if (mode == "same-key" && argc == 5) return SameKey(arg(2), number(3), number(4));
  if (mode == "in-place" && argc == 6) {
    return InPlace(arg(2), arg(3), static_cast<std::size_t>(number(4)), number(5));
  }
  if (mode == "reader" && argc == 6) return Reader(store, arg(2), arg(3), arg(4), arg(5));
  if (mode == "rewriter" && (argc == 5 || argc == 6)) {
    return Rewriter(arg(2), number(3), number(4), argc == 6 ? arg(5) : "K");
  }
  if (mode == "ensure" && argc == 6) return Ensure(arg(2), number(3), number(4), arg(5));
  return Fail("usage: see databank_helper.cc");
}
