// Locating the STATUS databank, and the size guard that hands an oversized STATUS databank
// to the repair program Redodo and waits until it is repaired.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "status/status.h"

namespace qel::status {
namespace {

constexpr const char* kWarningTitle = "QEL STATUS subsystem";
constexpr const char* kWarningText =
    "The STATUS databank size has been determined to be too big (over 30k), which would "
    "otherwise cause this application to stop responding. \r\n\r\n"
    "This application will now wait until the error is repaired and then resume loading."
    "\r\n\r\nPress OK to begin.";

// Waits, without processing window events, until the clock has moved 1 second or more away
// from noted (at once when noted is 0, except in the first second after midnight). False
// when a close request ends the wait.
bool WaitForNextCheck(float noted) {
  if (platform::WaitCancelled()) return false;
  while (std::fabs(platform::SecondsSinceMidnight() - noted) < 1.0f) {
    platform::SleepFor(kWaitStep);
    if (platform::WaitCancelled()) return false;
  }
  return true;
}

}  // namespace

// The length of the STATUS file; a file that cannot be measured counts as empty, so that
// neither the guard nor the wait holds start-up for a file that is not there.
std::int64_t Registry::StatusFileLength() const {
  return platform::FileLength(status_path_).value_or(0);
}

// Until the file is shorter than the repaired limit and Redodo no longer runs, checking
// about once a second; gives up after the repair wait's limit.
void Registry::RepairWait() {
  const auto start = platform::MonotonicNow();
  float noted = 0.0f;
  for (;;) {
    if (!WaitForNextCheck(noted)) {
      // The program is asked to end: the shut-down runs at once, not after the repair.
      ReportBound("Repair wait ended by a close request.");
      return;
    }
    noted = std::round(platform::SecondsSinceMidnight());
    Log("Waiting...");
    // The length comes first: while the file is too long, STATUS is not consulted.
    if (StatusFileLength() < kStatusRepairedLimit && !IsRunning(kRepairProgram)) break;
    if (platform::MonotonicNow() - start >= options_.repair_wait_limit) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(options_.repair_wait_limit);
      ReportBound("Redodo program did not finish the repair within [" + Decimal(seconds.count()) +
                  "] seconds. Resuming loading.");
      return;
    }
  }
  Log("Redodo program finnished.");
}

Status Registry::MayStartRepair() {
  if (!platform::EnvironmentVariable(kRepairStartVariable).empty()) {
    return Failure{FailureKind::kInvalid, "", "", 0,
                   "this program was itself started to repair STATUS"};
  }
  const std::string path = Query(std::string(kRepairProgram) + " path");
  const platform::MappedPath program = platform::ProgramFile(path);
  if (platform::IsOwnProgramFile(program)) {
    return Failure{FailureKind::kInvalid, "", path, 0, "this is the program that runs now"};
  }
  const Status trusted = CheckStartTrusted(program);
  // A program that is not there fails to start as it always has (a bounded wait follows).
  if (!trusted && trusted.kind() != FailureKind::kNotFound) return trusted;
  return {};
}

void Registry::SizeGuard() {
  const std::int64_t length = StatusFileLength();
  Log("Databank size [" + Decimal(length) + "]");
  if (length <= kStatusSizeLimit) return;
  // Refused before the warning: it would promise a repair that does not come.
  if (const Status may = MayStartRepair(); !may) {
    ReportRefusal(kRepairProgram, may.failure().Text());
    return;
  }
  platform::CurrentUi().ShowWarning(kWarningTitle, kWarningText);
  Log("Problem. Starting Redodo program.");
  starting_repair_ = true;
  start_refused_ = false;
  EnsureRunning(kRepairProgram, kRedodoWindowStyle);
  starting_repair_ = false;
  if (start_refused_) return;  // said by the start; no repair program runs to wait for
  RepairWait();
}

Status Registry::LocateStatusDatabank() {
  Status status;
  status_path_ = store_.Query(databank::kRootDatabank, kStatusKey);
  if (!status_path_.empty() && !platform::IsAbsoluteDrivePath(status_path_)) {
    // A path without its drive would be taken by every program from a folder of its own,
    // which splits the registry: the default replaces it.
    const std::string relative = status_path_;
    status_path_ = store_.TempDir() + kDefaultStatusName;
    status.Also(store_.Set(databank::kRootDatabank, kStatusKey, status_path_).status());
    ReportBound("the STATUS databank [" + relative + "] recorded in " + databank::kRootDatabank +
                " is relative, so each program would use one of its own: replaced by [" +
                status_path_ + "]");
  } else if (status_path_.empty()) {
    status_path_ = store_.TempDir() + kDefaultStatusName;
    status.Also(store_.Set(databank::kRootDatabank, kStatusKey, status_path_).status());
  }
  Log("Located STATUS databank in [" + status_path_ + "]");
  // The path is set from here on, so the queries below do not locate again.
  if (options_.size_guard && IsInstalled(kRepairProgram)) SizeGuard();
  Log("");
  return status;
}

}  // namespace qel::status
