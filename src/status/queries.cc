// Queries about the applications recorded in STATUS, and starting one and waiting until it
// has registered. Nothing here writes STATUS, and no answer is kept between calls.
#include <chrono>
#include <cmath>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "status/registry_internal.h"
#include "status/status.h"

namespace qel::status {

namespace {

const char* TrueOrFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

namespace internal {

std::chrono::milliseconds& EnsureRunningLimit() {
  static std::chrono::milliseconds limit = kEnsureRunningLimit;
  return limit;
}

}  // namespace internal

bool IsInstalled(const std::string& name) {
  const bool installed = !Trim(internal::Query(name + " path")).empty();
  internal::Log("Determined if [" + name + "] is installed as [" + TrueOrFalse(installed) + "]");
  return installed;
}

bool IsRunning(const std::string& name) {
  const bool running = internal::MeansRunning(internal::Query(name + " running"));
  internal::Log("Determined if [" + name + "] is running as [" + TrueOrFalse(running) + "]");
  return running;
}

std::string ApplicationRunPath(const std::string& name) {
  std::string value = internal::Query(name + " path");
  internal::Log("Application [" + name + "]'s run path determined to be [" + value + "]");
  return value;
}

std::string RetrieveAdditionalInfo(const std::string& name, const std::string& info_key) {
  std::string value = internal::Query(name + " " + info_key);
  internal::Log("Retrieved additional information (" + info_key + ") for [" + name + "]: [" +
                value + "]");
  return value;
}

std::string LocalId() {
  std::string value = internal::Query("Local ID");
  internal::Log("Retrieved local ID as [" + value + "]");
  return value;
}

void StartApplication(const std::string& name, int window_style) {
  const std::string path = internal::Query(name + " path");
  // One program path: never split at blanks, never given to a shell.
  if (!path.empty()) platform::StartProgram(path, window_style);
  internal::Log("Running application [" + name + "] (path is [" + path + "]) in state [" +
                Decimal(window_style) + "]");
}

void EnsureRunning(const std::string& name, int window_style) {
  internal::LocateIfNeeded();
  internal::Log("Supposed to make sure [" + name + "] is running...");
  if (!IsInstalled(name)) {
    internal::Log(" App not installed");
    return;
  }
  if (IsRunning(name)) {
    internal::Log(" App now running!");
    return;
  }
  internal::Log(" App found not to be running");
  StartApplication(name, window_style);
  if (IsRunning(name)) {
    internal::Log(" App now running!");
    return;
  }
  internal::Log(" App not yet running, waiting...");

  const auto start = platform::MonotonicNow();
  for (;;) {
    const float noted = std::round(platform::SecondsSinceMidnight());
    // The started program writes from its own process: read the file, not a cached answer.
    std::string running_key = name + " running";
    databank::ForgetCached(running_key);
    do {
      platform::CurrentUi().ProcessEvents();
      platform::SleepFor(kWaitStep);
    } while (std::fabs(platform::SecondsSinceMidnight() - noted) < 1.0f);
    if (IsRunning(name)) break;
    if (platform::MonotonicNow() - start >= internal::EnsureRunningLimit()) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(internal::EnsureRunningLimit());
      internal::ReportBound(" App [" + name + "] still not running after [" +
                            Decimal(seconds.count()) + "] seconds. Going on without it.");
      return;
    }
  }
  internal::Log(" App now running!");
}

}  // namespace qel::status
