// QEL Project Manager v100: loads the window, which registers the program, scans the STATUS
// databank and then waits until it is closed.
//
// No arguments: --help and --version print and end, touching nothing; any other argument is
// a usage error (exit status 2).
//
// Lines on stderr at start-up: without a window (no display, or one that cannot be reached)
// one line says so; a temporary folder of the family that is gone or was replaced gets one
// line; the family's first start on this drive C: says where its files went.
//
// Switches from the environment:
//   QEL_LOG=databank,status,interface  the diagnostic logs of those modules ("all": every one)
//   QEL_LOG=timing                      one line on stderr when the window has been shown and
//                                       one when the scan has ended, with the times taken
//   QEL_CACHING=off                     the databank store answers every read from the file
//                                       (no caches, no line index): slower, same results
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_arguments.h"
#include "modules/modules.h"
#include "modules/start_up.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "platform/environment.h"
#include "platform/standard_streams.h"
#include "platform/ui.h"
#include "platform/window_ui.h"
#include "window/window.h"

namespace {

constexpr const char* kProgram = "qel-project-manager";

constexpr std::string_view kHelp =
    "Usage: qel-project-manager [--help | --version]\n"
    "\n"
    "QEL Project Manager v100 registers itself in the family's STATUS registry, shows in its\n"
    "window the files of each application recorded there, records every new file in that\n"
    "application's record databank, and then runs until its window is closed (without a\n"
    "display: until Ctrl-C, SIGTERM or SIGHUP). It takes no arguments: its settings are the\n"
    "family's databanks and the environment (QEL_DRIVE_C ... QEL_DRIVE_Z, QEL, TEMP, TMP,\n"
    "QEL_LOG, QEL_CACHING).\n"
    "\n"
    "  -h, --help   print this help and end\n"
    "  --version    print the release and end\n"
    "\n"
    "Exit status: 0 closed; 1 this text could not be written; 2 usage error (an argument).\n"
    "See qel-project-manager(1).\n";

// Answers --help and --version, and refuses any other argument, before anything else runs:
// no file, databank or drive is touched. The exit status.
int AnswerArguments(const qel::ProgramArguments& arguments) {
  using qel::ProgramRequest;
  if (arguments.request == ProgramRequest::kRefused) {
    std::fprintf(stderr, "%s: unknown argument \"%s\"; it takes none (see '%s --help')\n", kProgram,
                 arguments.refused.c_str(), kProgram);
    return qel::kUsageExitStatus;
  }
  const std::string text =
      arguments.request == ProgramRequest::kHelp ? std::string(kHelp) : qel::VersionText(kProgram);
  const qel::Status written = qel::platform::WriteStandardOutput(text);
  if (written) return 0;
  std::fprintf(stderr, "%s: %s\n", kProgram, written.failure().Text().c_str());
  return 1;
}

using qel::platform::MonotonicNow;
using TimePoint = std::chrono::steady_clock::time_point;

double MillisecondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void Report(const std::string& text) {
  const std::string line = qel::platform::ExecutableName() + ": timing: " + text + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The window, noting when it was first shown and painted: the first processing of events
// after Show, which the start-up runs just before the scan.
class TimedUi : public qel::platform::WindowUi {
 public:
  TimedUi(int& argc, char** argv, TimePoint started, bool report)
      : qel::platform::WindowUi(argc, argv), started_(started), report_(report) {}
  void Show() override {
    qel::platform::WindowUi::Show();
    showing_ = true;
  }
  void ProcessEvents() override {
    qel::platform::WindowUi::ProcessEvents();
    if (report_ && showing_ && !shown_) {
      shown_ = true;
      shown_at_ = MonotonicNow();
      char text[96];
      std::snprintf(text, sizeof text, "window shown [%.3f ms after start]",
                    MillisecondsBetween(started_, shown_at_));
      Report(text);
    }
  }
  // Called when the start-up has returned, that is when the scan has ended.
  void ReportScan() {
    if (!shown_) return;
    char text[64];
    std::snprintf(text, sizeof text, "scan [%.3f ms]",
                  MillisecondsBetween(shown_at_, MonotonicNow()));
    Report(text);
  }

 private:
  TimePoint started_;
  bool report_;
  TimePoint shown_at_{};
  bool showing_ = false;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace qel;
  const TimePoint started = MonotonicNow();
  const ProgramArguments arguments =
      ReadProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (arguments.request != ProgramRequest::kRun) return AnswerArguments(arguments);

  const bool timing = platform::LogTopicEnabled("timing");
  const std::string program_folder = platform::ExecutableDirectory();

  Modules modules(ModuleOptionsFromEnvironment(program_folder));

  // Close signals are taken from now on and handled at the first point where the window
  // processes events.
  platform::InstallCloseSignals();

  TimedUi ui(argc, argv, started, timing);
  platform::SetCurrentUi(&ui);
  if (ui.offscreen()) {
    window::Diagnose(ui.headless_reason() +
                     ": running without a window; Ctrl-C or SIGTERM closes the program");
  }

  window::CheckProgramFolderWritable();
  modules.store().Start();
  for (auto line : {ReplacedFolderLine(modules.store()), UnusableFolderLine(modules.store()),
                    FirstStartLine(modules.store())}) {
    if (line) window::Diagnose(*line);
  }
  window::LoadWindow();
  ui.ReportScan();
  ui.RunUntilClosed();
}
