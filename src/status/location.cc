// Locating the STATUS databank, and the size guard that hands an oversized STATUS databank
// to the repair program Redodo and waits until it is repaired.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "status/registry_internal.h"
#include "status/status.h"
#include "usage_log/usage_log.h"

namespace qel::status {

bool StatusLogging = false;
bool SizeGuardDisabled = false;

namespace {

constexpr const char* kRootDatabank = "C:\\FileLoc";
constexpr const char* kStatusKey = "STATUS";
constexpr const char* kDefaultFileName = "\\STATUS";
constexpr const char* kLogName = "STATUS.log";
constexpr const char* kRepairProgram = "Redodo";

constexpr const char* kWarningTitle = "QEL STATUS subsystem";
constexpr const char* kWarningText =
    "The STATUS databank size has been determined to be too big (over 30k), which would "
    "otherwise cause this application to stop responding. \r\n\r\n"
    "This application will now wait until the error is repaired and then resume loading."
    "\r\n\r\nPress OK to begin.";

std::string g_status_path;  // StatusDatabankPath
std::chrono::milliseconds g_repair_wait_limit = kRepairWaitLimit;

// The length of the STATUS file; a file that cannot be measured counts as empty, so that
// neither the guard nor the wait holds start-up for a file that is not there.
std::int64_t StatusFileLength() { return platform::FileLength(g_status_path).value_or(0); }

// Waits, without processing window events, until the clock has moved 1 second or more away
// from noted (at once when noted is 0, except in the first second after midnight).
void WaitForNextCheck(float noted) {
  while (std::fabs(platform::SecondsSinceMidnight() - noted) < 1.0f) {
    platform::SleepFor(kWaitStep);
  }
}

// Until the file is shorter than the repaired limit and Redodo no longer runs, checking
// about once a second; gives up after kRepairWaitLimit.
void RepairWait() {
  const auto start = platform::MonotonicNow();
  float noted = 0.0f;
  for (;;) {
    WaitForNextCheck(noted);
    noted = std::round(platform::SecondsSinceMidnight());
    internal::Log("Waiting...");
    // The length comes first: while the file is too long, STATUS is not consulted.
    if (StatusFileLength() < kStatusRepairedLimit && !IsRunning(kRepairProgram)) break;
    if (platform::MonotonicNow() - start >= g_repair_wait_limit) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(g_repair_wait_limit);
      internal::ReportBound("Redodo program did not finish the repair within [" +
                            Decimal(seconds.count()) + "] seconds. Resuming loading.");
      return;
    }
  }
  internal::Log("Redodo program finnished.");
}

void SizeGuard() {
  const std::int64_t length = StatusFileLength();
  internal::Log("Databank size [" + Decimal(length) + "]");
  if (length <= kStatusSizeLimit) return;
  platform::CurrentUi().ShowWarning(kWarningTitle, kWarningText);
  internal::Log("Problem. Starting Redodo program.");
  EnsureRunning(kRepairProgram, kRedodoWindowStyle);
  RepairWait();
}

}  // namespace

const std::string& StatusDatabankPath() { return g_status_path; }

void LocateStatusDatabank() {
  g_status_path = databank::DatabankQuery(kRootDatabank, kStatusKey);
  if (g_status_path.empty()) {
    g_status_path = databank::DatabankTempDir() + kDefaultFileName;
    databank::DatabankSet(kRootDatabank, kStatusKey, std::string(g_status_path));
  }
  internal::Log("Located STATUS databank in [" + g_status_path + "]");
  // The path is set from here on, so the queries below do not locate again.
  if (!SizeGuardDisabled && IsInstalled(kRepairProgram)) SizeGuard();
  internal::Log("");
}

namespace internal {

std::string& StatusPath() { return g_status_path; }

void LocateIfNeeded() {
  if (g_status_path.empty()) LocateStatusDatabank();
}

void Log(std::string_view text) {
  if (StatusLogging) usage_log::WriteUsageLog(kLogName, text);
}

void ReportBound(std::string_view text) {
  Log(text);
  std::cerr << kWarningTitle << ": " << text << std::endl;
}

std::string Query(const std::string& key) {
  LocateIfNeeded();
  return databank::DatabankQuery(std::string(g_status_path), key);
}

void Set(const std::string& key, const std::string& value) {
  LocateIfNeeded();
  databank::DatabankSet(std::string(g_status_path), key, value);
}

bool MeansRunning(std::string_view value) { return ToUpper(Trim(value)) == "YES"; }

}  // namespace internal

void ResetStatusForTesting() {
  g_status_path.clear();
  StatusLogging = false;
  SizeGuardDisabled = false;
  internal::EnsureRunningLimit() = kEnsureRunningLimit;
  g_repair_wait_limit = kRepairWaitLimit;
}

void SetRepairWaitLimitForTesting(std::chrono::milliseconds limit) { g_repair_wait_limit = limit; }

void SetEnsureRunningLimitForTesting(std::chrono::milliseconds limit) {
  internal::EnsureRunningLimit() = limit;
}

}  // namespace qel::status
