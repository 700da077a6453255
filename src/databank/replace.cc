// Whole-content replacement: a databank read as a whole, changed elsewhere (by a person in an
// editor), and written back only if nobody wrote it in between.
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/store_state.h"
#include "databank/swap.h"
#include "platform/files.h"
#include "platform/locked_file.h"

namespace qel::databank {
namespace {

// How often a file that keeps changing under the read is read again before the last read is
// taken as it is (the write-back then finds it changed and refuses).
constexpr int kReadAttempts = 5;

Result<std::string> PathOf(Store& store, std::string_view databank) {
  const std::string path = databank.empty() ? std::string() : store.ResolvePath(databank);
  if (path.empty() || path.back() == '\\') {
    return Failure{FailureKind::kInvalid, "", std::string(databank), 0,
                   "names no file (empty, or ends in \"\\\")"};
  }
  return path;
}

}  // namespace

Result<WholeContent> Store::ReadWhole(std::string_view databank_in) {
  Start();
  const Result<std::string> path = PathOf(*this, TrimView(databank_in));
  if (!path) return path.failure();
  const platform::MappedPath mapped(*path);
  Result<WholeContent> read = Failure{};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const Result<platform::FileStamp> before = platform::InspectFile(mapped);
    if (!before) return before.failure();
    Result<std::string> bytes = platform::ReadFile(mapped);
    if (!bytes) return bytes.failure();
    read = WholeContent{std::move(*bytes), *before};
    if (platform::StampOf(mapped) == *before) break;
  }
  return read;
}

ReplaceResult Store::ReplaceWholeIfUnchanged(std::string_view databank_in,
                                             const WholeContent& taken, std::string_view content) {
  Start();
  ReplaceResult result;
  const auto failed = [&result](Failure failure) {
    result.outcome = ReplaceOutcome::kFailed;
    result.failure = std::move(failure);
    return result;
  };
  const auto outcome = [&result](ReplaceOutcome o) {
    result.outcome = o;
    return result;
  };
  const std::string_view databank = TrimView(databank_in);
  const Result<std::string> resolved = PathOf(*this, databank);
  if (!resolved) return failed(resolved.failure());
  const std::string& path = *resolved;

  Result<platform::LockedFile> file =
      platform::LockedFile::Open(path, platform::LockedFile::kExclusive, /*create=*/false);
  if (!file) {
    if (file.kind() == FailureKind::kNotFound) return outcome(ReplaceOutcome::kConflict);
    return failed(file.failure());
  }
  // Under the lock no writer of this machine changes the file: what is checked here is what
  // gets replaced.
  const auto unchanged = [&]() -> Result<bool> {
    if (file->Stamp() != taken.stamp) return false;
    Result<std::string> bytes = file->ReadAll();
    if (!bytes) return bytes.failure();
    return *bytes == taken.bytes;
  };
  Result<bool> same = unchanged();
  if (!same) return failed(same.failure());
  if (!*same) return outcome(ReplaceOutcome::kConflict);
  if (content == taken.bytes) return outcome(ReplaceOutcome::kUnchanged);

  Result<SwapClaim> claim = AllocateSwap(*this, databank);
  if (!claim) return failed(claim.failure());
  if (claim->waited) {
    // A writer that honours only the swap file may have changed the file meanwhile.
    same = unchanged();
    if (!same || !*same) {
      ReleaseSwap(*claim);
      return same ? outcome(ReplaceOutcome::kConflict) : failed(same.failure());
    }
  }
  const Status replaced = ReplaceLocked(*this, *file, content, path);
  const std::optional<platform::FileStamp> stamp = file->Stamp();
  if (replaced && stamp && state().caching()) {
    state().line_indexes.Build(path, *stamp, std::string(content));
  } else {
    state().line_indexes.Drop(path);
  }
  ReleaseSwap(*claim);
  if (!replaced) return failed(replaced.failure());
  return outcome(ReplaceOutcome::kReplaced);
}

}  // namespace qel::databank
