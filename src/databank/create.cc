// EnsureDatabank (creation and the existence marker), ForgetCached and Inspect.
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qel::databank {
namespace {

constexpr std::string_view kExistsKey = "INTERNAL FLAG";
constexpr std::string_view kExistsValue = "EXISTS!";
constexpr std::string_view kStampKey = "TDS";

// Creates path holding bytes, or fails when anything already has that name. The bytes go to
// a hidden file beside it first, which then takes the name with a rename that never replaces:
// the databank appears complete or not at all, and a file another process made first is left
// as it is.
Status CreateWithContent(const std::string& path, const std::string& bytes) {
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  const platform::MappedPath hidden(
      folder + platform::HiddenCopyName(file, platform::CurrentProcessId(), ".new"));
  Status created = platform::CreateExclusive(hidden, bytes);
  if (!created && created.kind() == FailureKind::kBusy) {
    // A leftover of an earlier process with the same id (the name carries this process's id,
    // so no other live process uses it).
    if (platform::DeleteFile(hidden)) created = platform::CreateExclusive(hidden, bytes);
  }
  if (!created) return created;
  const Status renamed = platform::RenameNoReplace(hidden, path);
  if (!renamed) (void)platform::DeleteFile(hidden);
  return renamed;
}

}  // namespace

Status Store::Ensure(std::string_view name_in) {
  Start();
  const std::string_view name = TrimView(name_in);
  const std::string path = ResolvePath(name);
  if (path.empty() || path.back() == '\\') return {};
  const platform::MappedPath mapped(path);

  if (!platform::FileExists(mapped)) {
    // Something else at the name (a folder, a pipe, a broken link) or an unmapped drive is
    // said as such; a missing file is made.
    const Result<platform::FileStamp> there = platform::InspectFile(mapped);
    if (!there && there.kind() != FailureKind::kNotFound) return there.status();
    const platform::LocalTime now = platform::Now();
    const std::string content = std::string(kExistsKey) + " = " + std::string(kExistsValue) +
                                std::string(kLineEnd) + std::string(kStampKey) + " = " +
                                platform::TimeText(now) + " " + platform::DateText(now) +
                                std::string(kLineEnd);
    const Status created = CreateWithContent(path, content);
    if (created) return {};
    // Not created: either it cannot be, or another process created it meanwhile, in which
    // case it gets what it lacks below. The failure is the databank's, whichever of the
    // steps through its hidden new copy failed.
    if (!platform::FileExists(mapped)) {
      Failure failure = created.failure();
      failure.step = "cannot create";
      failure.path = path;
      return failure;
    }
  }

  // The modification time before any write of this call (a query may already remove a "TDS"
  // line with an empty value).
  const std::optional<std::string> modified = platform::ModificationTimeText(mapped);
  Status status;
  if (Query(name, kStampKey).empty() && modified) {
    status.Also(Set(name, kStampKey, *modified).status());
  }
  if (Query(name, kExistsKey) != kExistsValue) {
    status.Also(Set(name, kExistsKey, kExistsValue).status());
  }
  return status;
}

void Store::ForgetCached(std::string_view name) {
  State& s = *state_;
  // The line indexes concern every key of their databanks: all of them go, so that the next
  // operation reads its file whatever the stamp says.
  s.line_indexes.DropAll();
  const std::string wanted = ToUpper(TrimView(name));
  const auto same = [&wanted](const std::string& field) {
    return ToUpper(TrimView(field)) == wanted;
  };
  for (Cache<CacheSlot>* cache : {&s.read_cache, &s.write_cache}) {
    for (CacheSlot& slot : cache->slots) {
      if (same(slot.path) || same(slot.key)) slot = CacheSlot{};
    }
  }
  for (SerialSlot& slot : s.serial_cache.slots) {
    if (same(slot.databank) || same(slot.key)) slot = SerialSlot{};
  }
  for (LineCountSlot& slot : s.line_count_cache.slots) {
    if (same(slot.databank)) slot = LineCountSlot{};
  }
}

Status Store::Inspect(std::string_view databank) {
  const std::string path = ResolvePath(TrimView(databank));
  if (path.empty()) {
    return Failure{FailureKind::kInvalid, "", std::string(TrimView(databank)), 0,
                   "names no file (empty, or ends in \"\\\")"};
  }
  const Result<platform::FileStamp> there = platform::InspectFile(path);
  if (!there) return there.failure();
  if (there->size > kMaxDatabankSize) {
    return Failure{FailureKind::kTooLarge, "cannot read", path, 0,
                   "it holds " + Decimal(static_cast<long long>(there->size)) +
                       " bytes, more than the " +
                       Decimal(static_cast<long long>(kMaxDatabankSize)) + " a databank may hold"};
  }
  return {};
}

const std::optional<Failure>& Store::read_failure() const { return state_->read_failure; }

}  // namespace qel::databank
