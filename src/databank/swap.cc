// Swap files: the family's lock for whole-file rewrites.
//
// Swap file name: the temporary folder, "\DSP.", the folder name, ".", the file name as the
// folder lists it, ".TMP". The folder name is the last folder of the databank text ("TEMP"
// for "C:\TEMP\STATUS"). It is "Root" when the text has no folder ("STATUS"), for the root
// databank "C:\FileLoc", and for any file directly in a drive root ("D:\x" gives
// "DSP.Root.x.TMP"), since a drive ("D:") cannot stand in a file name; such databanks share
// their swap name and so merely exclude each other. "\" and "/" both separate folders.
#include <optional>
#include <string>

#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qel::databank {
namespace {

std::chrono::milliseconds TimeoutOverride{0};

// How often a waiting writer looks at the swap name again.
constexpr std::chrono::milliseconds kPollInterval{15};
// The least time between two "Waiting..." lines.
constexpr std::chrono::seconds kWaitingLineInterval{1};
// Deletions of a timed-out swap name tried before the write is given up.
constexpr int kMaxDeleteAttempts = 20;
// Failed creations of a swap name that nothing holds before the write is given up.
constexpr int kMaxCreateFailures = 3;

std::chrono::nanoseconds SwapConflictTimeout() {
  if (TimeoutOverride.count() > 0) return TimeoutOverride;
  return kSwapConflictTimeout;
}

std::string ClaimContent() { return Decimal(platform::CurrentProcessId()) + std::string(kLineEnd); }

}  // namespace

void SetSwapConflictTimeoutForTesting(std::chrono::milliseconds timeout) {
  TimeoutOverride = timeout;
}

std::string SwapPathOf(std::string_view databank) {
  std::string folder;
  const std::size_t last = databank.find_last_of("\\/");
  if (last != std::string_view::npos) {
    const std::string_view before = databank.substr(0, last);
    const std::size_t previous = before.find_last_of("\\/");
    folder = std::string(previous == std::string_view::npos ? before : before.substr(previous + 1));
  }
  if (folder.empty() || folder.find(':') != std::string::npos || databank == "C:\\FileLoc") {
    folder = "Root";
  }
  const std::string file = platform::NameAsFound(std::string(databank));
  return DatabankTempDir() + "\\DSP." + folder + "." + file + ".TMP";
}

std::optional<SwapClaim> AllocateSwap(TextRef databank_ref) {
  const std::string& databank = databank_ref.Trimmed();
  // Only while the store starts (the temporary folder not yet known) is there no swap name.
  if (DatabankTempDir().empty()) return std::nullopt;
  const std::string swap = SwapPathOf(databank);
  const std::string content = ClaimContent();

  // Times of the first sighting of the file at the name and of the last waiting line.
  bool seen = false;
  bool waiting_logged = false;
  std::chrono::steady_clock::time_point first_seen{};
  std::chrono::steady_clock::time_point last_waiting_line{};
  std::optional<platform::FileStamp> seen_stamp;
  int create_failures = 0;
  int delete_failures = 0;
  bool folder_made = false;
  bool seen_any = false;

  for (;;) {
    // The claim: an exclusive create, which never follows a symbolic link planted at the name.
    if (platform::CreateExclusive(swap, content)) {
      SwapClaim claim{swap, platform::StampOf(swap), seen_any};
      if (DatabankIOLogging) {
        LogDatabankIO("Database [" + databank + "] ==>> allocated swap [" + swap + "]");
      }
      return claim;
    }
    if (!platform::PathExists(swap)) {
      // Nothing holds the name and still it cannot be created: the temporary folder is
      // missing or cannot be written (or the holder let go just now).
      if (!folder_made) {
        folder_made = true;
        platform::MakeDirectories(DatabankTempDir());
        continue;
      }
      if (++create_failures >= kMaxCreateFailures) return std::nullopt;
      platform::SleepFor(kPollInterval);
      continue;
    }

    // Another writer's swap file. A different file at the name (another writer's claim: a
    // new stamp) starts the timing anew: only a file that stays as it is is taken for
    // abandoned.
    const auto now = platform::MonotonicNow();
    const std::optional<platform::FileStamp> stamp = platform::StampOf(swap);
    seen_any = true;
    if (!seen || stamp != seen_stamp) {
      seen = true;
      first_seen = now;
      seen_stamp = stamp;
    }
    if (!waiting_logged || now - last_waiting_line > kWaitingLineInterval) {
      if (DatabankIOLogging) LogDatabankIO("!!! Swap conflict [" + swap + "] Waiting...");
      waiting_logged = true;
      last_waiting_line = now;
    }
    if (now - first_seen > SwapConflictTimeout()) {
      if (platform::DeleteFile(swap)) {
        LogDatabankIO("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
        seen = false;
        continue;
      }
      if (platform::PathExists(swap) && ++delete_failures >= kMaxDeleteAttempts) {
        LogDatabankIO("!!! Swap conflict [" + swap +
                      "] TIMEOUT. File cannot be removed. Write given up.");
        return std::nullopt;
      }
    }
    platform::SleepFor(kPollInterval);
  }
}

void ReleaseSwap(const SwapClaim& claim) {
  // Deleted only while it is still the file this claim created (same stamp, this process's
  // id inside); should another writer have taken the name over after a time-out, its claim
  // is left alone.
  const std::optional<platform::FileStamp> now = platform::StampOf(claim.path);
  if (!now || (claim.stamp && *now != *claim.stamp)) return;
  if (platform::ReadFile(claim.path) != std::optional<std::string>(ClaimContent())) return;
  platform::DeleteFile(claim.path);
}

}  // namespace qel::databank
