// The databank store's operations, with Google Benchmark, on databanks of 1,000 and 10,000
// entries in a scratch drive C (a fresh temporary folder, QEL_DRIVE_C).
//
//   Stat, StampOf            stat() of the databank file alone, and the store's stamp of it
//   QueryCached              a query answered from the read cache (the caller's own variables)
//   QueryReadCacheMiss       queries of six keys in turn, so that the five-slot read cache
//                            never holds the key asked for (the file, or the line index)
//   QueryUncached            a query with every cache off (caching off): reads the file
//   SetAppend                a new key each time (the file grows by the iterations), after
//                            a first append (so the store has read the file once)
//   SetInPlace               two values of one width in turn on one key
//   SetRewrite               a value wider than its line each time (the whole file rewritten)
//   AppendSerial             the scan's append to the "File" series, after a first one (which
//                            finds the first free number entry by entry)
//   NextFreeSerialCached     answered from the serial cache
//   NextFreeSerialCold       the caches emptied first (ForgetCached, which also drops the line
//                            index): one query per entry, the first of which reads the file
//   LineCountCached, LineCountCold   the same for LineCount (cold: the file is read)
//   RecordCheck              IsApplicationFileRecorded of a file not recorded (every entry
//                            looked at), on a record databank of N "File" entries
//
// Keys are key1 ... keyN with the values "value number 1" ...; the "File" series holds
// qel:// addresses of the same length as the scan's.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "locator/locator.h"
#include "platform/environment_test_helper.h"
#include "platform/files.h"
#include "status/status.h"
#include "support/modules.h"

namespace {

namespace fs = std::filesystem;
namespace db = qel::databank;

fs::path g_c;  // the host folder of drive C:

std::string Host(const std::string& name) { return (g_c / "Apps" / "PM" / name).string(); }
std::string Drive(const std::string& name) { return "C:\\Apps\\PM\\" + name; }

std::string Address(int i) {
  return "qel://7/C:\\Apps\\Bench\\Document " + std::to_string(1000000 + i).substr(1) + ".txt";
}

// The modules of the process, made anew by Fresh.
std::unique_ptr<qel::testing::TestModules> g_modules;

// Writes a databank of n entries and starts the store afresh (with its caches or without).
std::string Fresh(const std::string& name, int n, bool file_series = false, bool caching = true) {
  std::string bytes = "INTERNAL FLAG = EXISTS!\r\nTDS = 09:34:12 12-07-2026\r\n";
  for (int i = 1; i <= n; ++i) {
    bytes += file_series ? "File" + std::to_string(i) + "=" + Address(i)
                         : "key" + std::to_string(i) + "=value number " + std::to_string(i);
    bytes += "\r\n";
  }
  std::ofstream(Host(name), std::ios::binary | std::ios::trunc) << bytes;
  // A databank not written in the last moments, as the scan's databanks mostly are: the store
  // trusts its stamp at once (one written within the racy margin is read at every call until
  // the margin has passed, files.h).
  fs::last_write_time(Host(name), fs::file_time_type::clock::now() - std::chrono::hours(1));
  qel::testing::ModuleOptions options;
  options.store.caching = caching;
  g_modules.reset();
  g_modules = std::make_unique<qel::testing::TestModules>(options);
  return Drive(name);
}

void Stat(benchmark::State& state) {
  Fresh("Stat", static_cast<int>(state.range(0)));
  const std::string host = Host("Stat");
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(::stat(host.c_str(), &st));
}

void StampOf(benchmark::State& state) {
  Fresh("Stamp", static_cast<int>(state.range(0)));
  const std::string path = Drive("Stamp");
  for (auto _ : state) benchmark::DoNotOptimize(qel::platform::StampOf(path));
}

void QueryCached(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Query", n);
  const std::string key = "key" + std::to_string(n);
  if (db::DatabankQuery(name, key) != "value number " + std::to_string(n)) {
    state.SkipWithError("wrong value");
  }
  // The caller's own variables (trimmed already), as the family's callers pass them: the
  // operation trims them in place instead of copying them.
  std::string databank = name;
  std::string asked = key;
  for (auto _ : state) benchmark::DoNotOptimize(db::DatabankQuery(databank, asked));
}

void QueryReadCacheMiss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Query", n);
  std::string keys[6];
  for (int k = 0; k < 6; ++k) keys[k] = "key" + std::to_string(n - k);
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db::DatabankQuery(name, keys[k]));
    k = (k + 1) % 6;
  }
}

void QueryUncached(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Query", n, false, /*caching=*/false);
  const std::string key = "key" + std::to_string(n);
  for (auto _ : state) benchmark::DoNotOptimize(db::DatabankQuery(name, key));
}

void SetAppend(benchmark::State& state) {
  const std::string name = Fresh("Append", static_cast<int>(state.range(0)));
  db::DatabankSet(name, "warm-up", "appended value");  // the store has read the file once
  int i = 0;
  for (auto _ : state) {
    const std::string key = "new" + std::to_string(++i);
    benchmark::DoNotOptimize(db::DatabankSet(name, key, "appended value"));
  }
}

void SetInPlace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("InPlace", n);
  const std::string key = "key" + std::to_string(n / 2);
  int i = 0;
  for (auto _ : state) {
    const db::SetOutcome outcome =
        db::DatabankSet(name, key, (++i % 2) ? "value one" : "value two").outcome;
    if (outcome != db::SetOutcome::kInscribed) state.SkipWithError("not written in place");
  }
}

void SetRewrite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Rewrite", n);
  const std::string key = "key" + std::to_string(n / 2);
  std::string value = "value number " + std::to_string(n / 2);
  for (auto _ : state) {
    value += "x";
    if (db::DatabankSet(name, key, value) != db::SetOutcome::kRewritten) {
      state.SkipWithError("not rewritten");
    }
  }
}

void AppendSerial(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Serial", n, true);
  int i = n;
  db::AppendSerial(name, "File", Address(++i));
  for (auto _ : state) db::AppendSerial(name, "File", Address(++i));
}

void NextFreeSerialCached(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Serial", n, true);
  if (db::NextFreeSerial(name, "File") != n + 1) state.SkipWithError("wrong number");
  for (auto _ : state) benchmark::DoNotOptimize(db::NextFreeSerial(name, "File"));
}

void NextFreeSerialCold(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Serial", n, true);
  for (auto _ : state) {
    db::ForgetCached(std::string(name));
    if (db::NextFreeSerial(name, "File") != n + 1) state.SkipWithError("wrong number");
  }
}

void LineCountCached(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Lines", n);
  if (db::LineCount(name) != n + 2) state.SkipWithError("wrong count");
  for (auto _ : state) benchmark::DoNotOptimize(db::LineCount(name));
}

void LineCountCold(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = Fresh("Lines", n);
  for (auto _ : state) {
    db::ForgetCached(std::string(name));
    benchmark::DoNotOptimize(db::LineCount(name));
  }
}

void RecordCheck(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fresh("Bench", n, true);
  std::ofstream(Host("Databank.loc"), std::ios::binary | std::ios::trunc)
      << "Bench=C:\\Apps\\PM\\Bench\r\n";
  std::ofstream((g_c / "FileLoc").string(), std::ios::binary | std::ios::trunc)
      << "Project databanks=C:\\Apps\\PM\\Databank.loc\r\n";
  qel::locator::InitProgramDirectory();
  const std::string missing = "C:\\Apps\\Bench\\Not recorded.txt";
  const std::string present = "C:\\Apps\\Bench\\Document 000001.txt";
  if (!qel::locator::IsApplicationFileRecorded("Project", "Bench", present) ||
      qel::locator::IsApplicationFileRecorded("Project", "Bench", missing)) {
    state.SkipWithError("wrong answer");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::locator::IsApplicationFileRecorded("Project", "Bench", missing));
  }
}

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;

BENCHMARK(Stat)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(StampOf)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(QueryCached)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(QueryReadCacheMiss)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(QueryUncached)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(SetAppend)->Arg(kSmall)->Arg(kLarge)->Iterations(500);
BENCHMARK(SetInPlace)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(SetRewrite)->Arg(kSmall)->Arg(kLarge)->Iterations(100);
BENCHMARK(AppendSerial)->Arg(kSmall)->Arg(kLarge)->Iterations(500);
BENCHMARK(NextFreeSerialCached)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(NextFreeSerialCold)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(LineCountCached)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(LineCountCold)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(RecordCheck)->Arg(kSmall)->Arg(kLarge);

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-bench-store-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  g_c = root / "c";
  fs::create_directories(g_c / "Apps" / "PM");
  setenv("QEL_DRIVE_C", g_c.c_str(), 1);
  for (const char* name : {"QEL", "TEMP", "TMP", "QEL_LOG"}) unsetenv(name);
  qel::platform::SetExecutablePathForTesting(
      (g_c / "Apps" / "PM" / "qel-project-manager").string());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_modules.reset();

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
