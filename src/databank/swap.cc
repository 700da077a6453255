#include "databank/swap.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qel::databank {
namespace {

// How often a waiting writer looks at the swap name again.
constexpr std::chrono::milliseconds kPollInterval{15};
// The least time between two "Waiting..." lines.
constexpr std::chrono::seconds kWaitingLineInterval{1};
// Deletions of a timed-out swap name tried before the write is given up.
constexpr int kMaxDeleteAttempts = 20;
// Failed creations of a swap name that nothing holds before the write is given up.
constexpr int kMaxCreateFailures = 3;

std::string ClaimContent() { return Decimal(platform::CurrentProcessId()) + std::string(kLineEnd); }

}  // namespace

std::string SwapPathOf(const std::string& temp_dir, std::string_view databank) {
  std::string folder;
  const std::size_t last = databank.find_last_of("\\/");
  if (last != std::string_view::npos) {
    const std::string_view before = databank.substr(0, last);
    const std::size_t previous = before.find_last_of("\\/");
    folder = std::string(previous == std::string_view::npos ? before : before.substr(previous + 1));
  }
  if (folder.empty() || folder.find(':') != std::string::npos || databank == kRootDatabank) {
    folder = "Root";
  }
  const std::string file = platform::NameAsFound(std::string(databank));
  return temp_dir + "\\DSP." + folder + "." + file + ".TMP";
}

Result<SwapClaim> AllocateSwap(Store& store, std::string_view databank_in) {
  Store::State& s = store.state();
  const std::string databank(TrimView(databank_in));
  // Only while the store starts (the temporary folder not yet known) is there no swap name.
  if (s.temp_dir.empty()) {
    return Failure{FailureKind::kNotFound, "cannot claim the swap file of", databank, 0,
                   "the temporary folder is not known yet"};
  }
  const std::string swap = SwapPathOf(s.temp_dir, databank);
  const platform::MappedPath mapped(swap);
  const std::string content = ClaimContent();
  const std::chrono::nanoseconds timeout = s.options.swap_timeout;
  // The whole wait, however often the file at the name changes: a few time-outs (shorter
  // while the program shuts down).
  const std::chrono::nanoseconds whole_wait =
      platform::WaitLimit(std::chrono::duration_cast<std::chrono::milliseconds>(
          s.options.swap_timeout * kSwapWaitTimeouts));

  // Times of the first sighting of the file at the name and of the last waiting line.
  bool seen = false;
  bool waiting_logged = false;
  std::chrono::steady_clock::time_point first_seen{};
  std::chrono::steady_clock::time_point wait_started{};
  std::chrono::steady_clock::time_point last_waiting_line{};
  std::optional<platform::FileStamp> seen_stamp;
  int create_failures = 0;
  int delete_failures = 0;
  bool folder_made = false;
  bool seen_any = false;

  for (;;) {
    // The claim: an exclusive create, which never follows a symbolic link planted at the name.
    const Status created = platform::CreateExclusive(mapped, content);
    if (created) {
      SwapClaim claim{swap, platform::StampOf(mapped), seen_any};
      if (s.logging()) {
        store.LogIO("Database [" + databank + "] ==>> allocated swap [" + swap + "]");
      }
      return claim;
    }
    if (!platform::PathExists(mapped)) {
      // Nothing holds the name and still it cannot be created: the temporary folder is
      // missing or cannot be written (or the holder let go just now).
      if (!folder_made) {
        folder_made = true;
        (void)platform::MakeDirectories(s.temp_dir);
        continue;
      }
      if (++create_failures >= kMaxCreateFailures) return created.failure();
      platform::SleepFor(kPollInterval);
      continue;
    }

    // Another writer's swap file. A different file at the name (another writer's claim: a
    // new stamp) starts the timing anew: only a file that stays as it is is taken for
    // abandoned.
    if (platform::WaitCancelled()) {
      return platform::CancelledWait("cannot claim the swap file", swap);
    }
    const auto now = platform::MonotonicNow();
    const std::optional<platform::FileStamp> stamp = platform::StampOf(mapped);
    if (!seen_any) wait_started = now;
    seen_any = true;
    if (now - wait_started > whole_wait) {
      // A swap file that keeps changing: another writer rewrites again and again, or someone
      // renews the name to hold our writes off. Either way the write is given up.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - wait_started);
      store.LogIO("!!! Swap conflict [" + swap + "] TIMEOUT. File kept changing for [" +
                  Decimal(static_cast<long long>(seconds.count())) + "] seconds. Write given up.");
      return Failure{FailureKind::kBusy, "cannot claim the swap file", swap, 0,
                     "another writer kept renewing it"};
    }
    if (!seen || stamp != seen_stamp) {
      seen = true;
      first_seen = now;
      seen_stamp = stamp;
    }
    if (!waiting_logged || now - last_waiting_line > kWaitingLineInterval) {
      if (s.logging()) store.LogIO("!!! Swap conflict [" + swap + "] Waiting...");
      waiting_logged = true;
      last_waiting_line = now;
    }
    if (now - first_seen > timeout) {
      const Status deleted = platform::DeleteFile(mapped);
      if (deleted) {
        store.LogIO("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
        seen = false;
        continue;
      }
      if (platform::PathExists(mapped) && ++delete_failures >= kMaxDeleteAttempts) {
        store.LogIO("!!! Swap conflict [" + swap +
                    "] TIMEOUT. File cannot be removed. Write given up.");
        return deleted.failure();
      }
    }
    platform::SleepFor(kPollInterval);
  }
}

Status ReplaceLocked(Store& store, platform::LockedFile& file, std::string_view content,
                     const std::string& path) {
  const Status replaced = file.ReplaceContent(content, store.state().options.swap_timeout);
  if (!replaced && replaced.kind() == FailureKind::kBusy) {
    store.LogIO("!!! Replace refused [" + path + "] TIMEOUT. Write given up.");
  }
  return replaced;
}

void ReleaseSwap(const SwapClaim& claim) {
  // Deleted only while it is still the file this claim created (same stamp, this process's
  // id inside); should another writer have taken the name over after a time-out, its claim
  // is left alone.
  const platform::MappedPath mapped(claim.path);
  const std::optional<platform::FileStamp> now = platform::StampOf(mapped);
  if (!now || (claim.stamp && *now != *claim.stamp)) return;
  const Result<std::string> content = platform::ReadFile(mapped);
  if (!content || *content != ClaimContent()) return;
  (void)platform::DeleteFile(mapped);
}

}  // namespace qel::databank
