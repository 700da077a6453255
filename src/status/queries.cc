// Queries about the applications recorded in STATUS, and starting one and waiting until it
// has registered. Nothing here writes STATUS, and no answer is kept between calls.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "platform/process.h"
#include "platform/trust.h"
#include "platform/ui.h"
#include "status/status.h"

namespace qel::status {
namespace {

const char* TrueOrFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

bool Registry::IsInstalled(const std::string& name) {
  const bool installed = !Trim(Query(name + " path")).empty();
  Log("Determined if [" + name + "] is installed as [" + TrueOrFalse(installed) + "]");
  return installed;
}

bool Registry::IsRunning(const std::string& name) {
  const bool running = MeansRunning(Query(name + " running"));
  Log("Determined if [" + name + "] is running as [" + TrueOrFalse(running) + "]");
  return running;
}

std::string Registry::ApplicationRunPath(const std::string& name) {
  std::string value = Query(name + " path");
  Log("Application [" + name + "]'s run path determined to be [" + value + "]");
  return value;
}

std::string Registry::RetrieveAdditionalInfo(const std::string& name, const std::string& info_key) {
  std::string value = Query(name + " " + info_key);
  Log("Retrieved additional information (" + info_key + ") for [" + name + "]: [" + value + "]");
  return value;
}

std::string Registry::LocalId() {
  std::string value = Query("Local ID");
  Log("Retrieved local ID as [" + value + "]");
  return value;
}

Status Registry::CheckStartTrusted(const platform::MappedPath& program) {
  const Status status_trusted = platform::CheckTrusted(store_.ResolvePath(status_path_));
  if (!status_trusted) return status_trusted;
  return platform::CheckTrusted(program);
}

Status Registry::StartApplication(const std::string& name, int window_style) {
  const std::string path = Query(name + " path");
  start_refused_ = false;
  // One program path: never split at blanks, never given to a shell.
  Status started;
  if (!path.empty()) {
    const platform::MappedPath program = platform::ProgramFile(path);
    started = CheckStartTrusted(program);
    if (started) {
      std::vector<platform::EnvironmentEntry> extra;
      if (starting_repair_) extra.push_back({kRepairStartVariable, "1"});
      started = platform::StartProgram(program, window_style, extra);
    } else if (started.kind() != FailureKind::kNotFound) {
      // A missing program fails to start as it always has; anything else that keeps the
      // check from vouching for the files is a refusal.
      start_refused_ = true;
      ReportRefusal(name, started.failure().Text());
      if (started.kind() != FailureKind::kInvalid) {
        Failure refusal = started.failure();
        refusal.kind = FailureKind::kInvalid;
        started = refusal;
      }
    }
  }
  Log("Running application [" + name + "] (path is [" + path + "]) in state [" +
      Decimal(window_style) + "]");
  return started;
}

void Registry::EnsureRunning(const std::string& name, int window_style) {
  (void)LocateIfNeeded();
  Log("Supposed to make sure [" + name + "] is running...");
  if (!IsInstalled(name)) {
    Log(" App not installed");
    return;
  }
  if (IsRunning(name)) {
    Log(" App now running!");
    return;
  }
  Log(" App found not to be running");
  (void)StartApplication(name, window_style);
  if (start_refused_) return;  // nothing was started: nothing to wait for
  if (IsRunning(name)) {
    Log(" App now running!");
    return;
  }
  Log(" App not yet running, waiting...");

  const auto start = platform::MonotonicNow();
  for (;;) {
    const float noted = std::round(platform::SecondsSinceMidnight());
    // The started program writes from its own process: read the file, not a cached answer.
    store_.ForgetCached(name + " running");
    do {
      platform::CurrentUi().ProcessEvents();
      if (platform::WaitCancelled()) {
        // A close request the window did not take here (no window of ours processes events):
        // the caller goes on to where it is taken.
        ReportBound(" App [" + name + "] not waited for: a close request ended the wait.");
        return;
      }
      platform::SleepFor(kWaitStep);
    } while (std::fabs(platform::SecondsSinceMidnight() - noted) < 1.0f);
    if (IsRunning(name)) break;
    if (platform::MonotonicNow() - start >= options_.ensure_running_limit) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(options_.ensure_running_limit);
      ReportBound(" App [" + name + "] still not running after [" + Decimal(seconds.count()) +
                  "] seconds. Going on without it.");
      return;
    }
  }
  Log(" App now running!");
}

}  // namespace qel::status
