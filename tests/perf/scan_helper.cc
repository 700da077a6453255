// The helper program of the differential scan test: the program's start-up and scan, or one
// write of another program of the family, each a real process.
//
//   perf_scan_helper scan on|off PLANFILE
//       the program's start-up (registration, databank locator, scan) on a headless window,
//       with the store's caches on or off, then its shut-down. The clock
//       stands still (a fake clock), so that the dates and times written are the same in
//       every run. PLANFILE (a host path) lists writes of other programs that happen during
//       the scan, one a line, fields separated by tabs:
//           FOLDER <tab> INDEX <tab> write-arguments...
//       when the scan comes to the file at INDEX of the listed FOLDER (a drive path as the
//       file list shows it), "perf_scan_helper write-arguments..." runs as a process of its
//       own and is waited for.
//   perf_scan_helper append-serial DATABANK BASE VALUE
//   perf_scan_helper set DATABANK KEY VALUE
//   perf_scan_helper remove DATABANK KEY
//       the store's AppendSerial, DatabankSet or RemoveEntry, as another program makes them
//   perf_scan_helper raw-append DATABANK BYTES
//       BYTES (with \r and \n spelled so) appended to the file without the store or its lock,
//       as a foreign editor would
//
// The parent's environment gives the drive mapping (QEL_DRIVE_C); every process pretends to
// be the program at C:\Apps\PM\qel-project-manager.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/environment_test_helper.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "support/child_process.h"
#include "support/modules.h"
#include "window/scan_test_helper.h"
#include "window/window.h"

namespace {

namespace db = qel::databank;

int Fail(const std::string& what) {
  std::fprintf(stderr, "perf_scan_helper: %s\n", what.c_str());
  std::fflush(stderr);
  return 2;
}

// Runs this program with args and waits for it (a minute at most); says on stderr how it
// ended when it failed.
bool RunSelf(const std::vector<std::string>& args) {
  const qel::testing::ChildProcess::Result r = qel::testing::ChildProcess::Run(
      {.program = qel::testing::ChildProcess::ThisProgram(), .args = args});
  if (r.succeeded()) return true;
  std::ostringstream how;
  how << r;
  Fail(how.str());
  return false;
}

struct PlannedWrite {
  std::string folder;
  int index = 0;
  std::vector<std::string> args;
};

std::vector<PlannedWrite> ReadPlan(const std::string& host_path) {
  std::vector<PlannedWrite> plan;
  std::ifstream in(host_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    if (fields.size() < 3) continue;
    PlannedWrite write;
    write.folder = fields[0];
    write.index = std::atoi(fields[1].c_str());
    write.args.assign(fields.begin() + 2, fields.end());
    plan.push_back(std::move(write));
  }
  return plan;
}

// Makes the planned writes happen when the scan comes to them.
class Planned {
 public:
  explicit Planned(std::vector<PlannedWrite> plan) : plan_(std::move(plan)) {}

  void AtFile(const std::string& folder, int index) {
    for (std::size_t i = 0; i < plan_.size(); ++i) {
      const PlannedWrite& write = plan_[i];
      if (write.index != index || write.folder != folder) continue;
      if (!done_.insert(i).second) continue;
      if (!RunSelf(write.args)) {
        std::fprintf(stderr, "perf_scan_helper: planned write %zu failed\n", i);
        std::fflush(stderr);
        _exit(3);
      }
    }
  }

 private:
  std::vector<PlannedWrite> plan_;
  std::set<std::size_t> done_;
};

// "\r" and "\n" spelled out in an argument.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool Written(const db::WriteResult& result) {
  return result.outcome != db::SetOutcome::kFailed && result.outcome != db::SetOutcome::kIgnored;
}

}  // namespace

int main(int argc, char** argv) {
  const char* drive_c = std::getenv("QEL_DRIVE_C");
  if (drive_c == nullptr) return Fail("QEL_DRIVE_C is not set");
  qel::platform::SetExecutablePathForTesting(std::string(drive_c) + "/Apps/PM/qel-project-manager");
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };

  qel::testing::ModuleOptions options;
  options.store.caching = !(mode == "scan" && arg(2) == "off");
  qel::testing::TestModules modules(options);
  modules.store().Start();

  if (mode == "scan" && argc == 4) {
    qel::platform::FakeClock clock;
    qel::platform::ScopedClock use_clock(clock);
    Planned planned(ReadPlan(arg(3)));
    qel::window::SetFileHookForTesting(
        [&planned](const std::string& folder, int index) { planned.AtFile(folder, index); });
    qel::platform::HeadlessUi ui;
    qel::platform::SetCurrentUi(&ui);
    qel::window::LoadWindow();
    qel::window::UnloadWindow();  // ends the process
    return Fail("the shut-down returned");
  }
  if (mode == "append-serial" && argc == 5) {
    return Written(db::AppendSerial(arg(2), arg(3), arg(4))) ? 0 : 1;
  }
  if (mode == "set" && argc == 5) return Written(db::DatabankSet(arg(2), arg(3), arg(4))) ? 0 : 1;
  if (mode == "remove" && argc == 4) return Written(db::RemoveEntry(arg(2), arg(3))) ? 0 : 1;
  if (mode == "raw-append" && argc == 4) {
    return qel::platform::AppendToFile(arg(2), Unescape(arg(3))).ok() ? 0 : 1;
  }
  return Fail("usage: see scan_helper.cc");
}
