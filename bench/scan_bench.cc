// The program's scan, whole process, headless, against the baseline.
//
//   qel-bench-scan --program P --baseline B [--sizes 1000,4000,10000,16000] [--runs 3]
//                  [--caching off] [--timeout 900]
//
// For each size N: a scratch drive C (QEL_DRIVE_C) holding the program in C:\Apps\PM (a hard
// link, or a copy), a STATUS databank naming one application "Bench" whose folder
// C:\Apps\Bench holds N empty files, and no display (Qt's offscreen platform). The program
// runs with QEL_LOG=timing, which makes it print on stderr when its window was shown and how
// long its scan took (measured inside the process, from the window shown to the end of the
// scan); the driver reads that line, then closes the program with SIGTERM. Per size:
//
//   first      the scan into an empty record databank (the record databanks of "Bench" and
//              "Project" are deleted before each run)
//   rescan     the scan again with nothing new
//   base-first the baseline program: the listing and one append per file, each opening and
//              closing the databank
//   base-rescan the baseline's listing and one read of the record databank as the program
//              left it
//
// and once, with an empty family (STATUS naming no application): the start-up until the
// window is shown, inside the process and from the fork.
//
// Each figure is the median of the runs, in milliseconds, on one line of its own:
//   RESULT <name>/<N> <ms>
// and the program's peak memory over the first scan (the resident set's high-water mark
// once the scan has ended, start-up and Qt included), in MB:
//   RESULT peak-first/<N> <MB>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qel::testing::ChildProcess;

struct Options {
  std::string program;
  std::string baseline;
  std::vector<int> sizes{1000, 4000, 10000, 16000};
  int runs = 3;
  bool caching_off = false;
  int timeout_s = 900;
};

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "qel-bench-scan: %s\n", text.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) Die("cannot write " + path.string());
}

// The figures one run of the program reports.
struct Run {
  double shown_ms = 0;       // start-up until the window was shown, inside the process
  double shown_wall_ms = 0;  // the same from the fork
  double scan_ms = 0;        // the scan, inside the process
  double peak_mb = 0;        // the resident set's high-water mark once the scan has ended
};

// The high-water mark of a process's resident set (VmHWM), in MB (10^6 bytes); 0 when it
// cannot be read.
double PeakMegabytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024 / 1e6;
  }
  return 0;
}

// A scratch drive with the program in C:\Apps\PM.
class Drive {
 public:
  explicit Drive(const Options& options) : options_(options) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Die("mkdtemp failed");
    root_ = pattern;
    c_ = root_ / "c";
    fs::create_directories(c_ / "Apps" / "PM");
    // The family's temporary folder, and so STATUS, in the program's folder.
    std::ofstream(c_ / "FileLoc", std::ios::binary) << "Temporary path=C:\\Apps\\PM\r\n";
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path program = fs::canonical(options.program);
    const fs::path copy = c_ / "Apps" / "PM" / "qel-project-manager";
    std::error_code ec;
    fs::create_hard_link(program, copy, ec);
    if (ec) fs::copy_file(program, copy);
  }
  ~Drive() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const fs::path& c() const { return c_; }

  // Runs the program until it reports the end of its scan, then closes it.
  Run RunProgram() const {
    ChildProcess::Launch launch;
    launch.program = (c_ / "Apps" / "PM" / "qel-project-manager").string();
    launch.env = {
        {"QEL_DRIVE_C", c_.string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"QEL_LOG", "timing"},
        {"QEL_CACHING", options_.caching_off ? std::optional<std::string>("off") : std::nullopt}};
    for (const char* name : {"QEL", "TEMP", "TMP", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "QEL_WINDOW_STYLE"}) {
      launch.env[name] = std::nullopt;
    }
    Run run;
    bool shown = false;
    bool scanned = false;
    const auto started = Clock::now();
    ChildProcess program(launch);
    if (!program.started()) Die("cannot start the program: " + program.Wait().error);
    // Each new piece of stderr is looked at as it arrives: the moment the window is reported
    // shown is taken then.
    const auto figure = [](const std::string& err, const char* label) -> std::optional<double> {
      const std::size_t at = err.find(label);
      if (at == std::string::npos || err.find('\n', at) == std::string::npos) return std::nullopt;
      return std::atof(err.c_str() + at + std::strlen(label));
    };
    program.WaitForOutput(
        [&](const std::string&, const std::string& err) {
          if (!shown) {
            if (const auto ms = figure(err, "timing: window shown [")) {
              run.shown_wall_ms =
                  std::chrono::duration<double, std::milli>(Clock::now() - started).count();
              run.shown_ms = *ms;
              shown = true;
            }
          }
          if (const auto ms = figure(err, "timing: scan [")) {
            run.scan_ms = *ms;
            scanned = true;
          }
          return shown && scanned;
        },
        std::chrono::seconds(options_.timeout_s));
    if (shown && scanned) run.peak_mb = PeakMegabytes(program.id());
    const ChildProcess::Result closed = program.Stop(SIGTERM);
    if (!shown || !scanned) Die("the program reported no scan; its output:\n" + closed.err);
    return run;
  }

 private:
  const Options& options_;
  fs::path root_;
  fs::path c_;
};

std::string StatusFor(bool with_application) {
  std::string status = "Local ID=7\r\n";
  if (with_application) {
    status +=
        "Bench running=No\r\n"
        "Bench path=C:\\Apps\\Bench\\Bench.EXE\r\n"
        "Bench ID=Bench application v1\r\n"
        "Bench Author=The bench\r\n";
  }
  return status;
}

double RunBaseline(const Options& options, const std::vector<std::string>& args) {
  const ChildProcess::Result r = ChildProcess::Run({.program = options.baseline, .args = args},
                                                   std::chrono::seconds(options.timeout_s));
  if (!r.succeeded() || r.out.empty()) {
    std::ostringstream how;
    how << r;
    Die("the baseline failed: " + how.str());
  }
  return std::atof(r.out.c_str());
}

void Result(const std::string& name, double ms) {
  std::printf("RESULT %s %.3f\n", name.c_str(), ms);
  std::fflush(stdout);
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--program") {
      options.program = value();
    } else if (arg == "--baseline") {
      options.baseline = value();
    } else if (arg == "--sizes") {
      options.sizes.clear();
      std::stringstream list(value());
      std::string item;
      while (std::getline(list, item, ',')) options.sizes.push_back(std::stoi(item));
    } else if (arg == "--runs") {
      options.runs = std::max(1, std::stoi(value()));
    } else if (arg == "--caching") {
      options.caching_off = value() == "off";
    } else if (arg == "--timeout") {
      options.timeout_s = std::stoi(value());
    } else {
      Die("unknown argument " + arg);
    }
  }
  if (options.program.empty() || options.baseline.empty()) {
    Die("usage: qel-bench-scan --program P --baseline B [--sizes N,...] [--runs R] "
        "[--caching off] [--timeout S]");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);

  {
    Drive drive(options);
    WriteFile(drive.c() / "Apps" / "PM" / "STATUS", StatusFor(false));
    std::vector<double> inside, wall;
    for (int r = 0; r < std::max(options.runs, 5); ++r) {
      const Run run = drive.RunProgram();
      inside.push_back(run.shown_ms);
      wall.push_back(run.shown_wall_ms);
    }
    Result("startup-shown-inside", Median(inside));
    Result("startup-shown-wall", Median(wall));
  }

  for (const int n : options.sizes) {
    Drive drive(options);
    const fs::path folder = drive.c() / "Apps" / "Bench";
    fs::create_directories(folder);
    for (int i = 1; i <= n; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Document %06d.txt", i);
      std::ofstream(folder / name).flush();
    }
    const fs::path pm = drive.c() / "Apps" / "PM";
    WriteFile(pm / "STATUS", StatusFor(true));
    const std::string suffix = "/" + std::to_string(n);

    std::vector<double> first, rescan, base_first, base_rescan, peak_first;
    for (int r = 0; r < options.runs; ++r) {
      fs::remove(pm / "Bench");
      fs::remove(pm / "Project");
      const Run first_run = drive.RunProgram();
      first.push_back(first_run.scan_ms);
      peak_first.push_back(first_run.peak_mb);
      rescan.push_back(drive.RunProgram().scan_ms);

      const fs::path base_databank = drive.c() / "baseline-records";
      fs::remove(base_databank);
      base_first.push_back(RunBaseline(
          options, {"first", folder.string(), base_databank.string(), "7", "C:\\Apps\\Bench"}));
      base_rescan.push_back(
          RunBaseline(options, {"rescan", folder.string(), (pm / "Bench").string()}));
    }
    Result("first" + suffix, Median(first));
    Result("rescan" + suffix, Median(rescan));
    Result("base-first" + suffix, Median(base_first));
    Result("base-rescan" + suffix, Median(base_rescan));
    Result("peak-first" + suffix, Median(peak_first));
  }
  return 0;
}
