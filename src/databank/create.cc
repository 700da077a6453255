// EnsureDatabank (creation and the existence marker) and ForgetCached.
#include <optional>
#include <string>

#include "databank/databank.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"

namespace qel::databank {
namespace {

// Creates path holding bytes, or fails when anything already has that name. The bytes go to
// a hidden file beside it first, which then takes the name with a rename that never replaces:
// the databank appears complete or not at all, and a file another process made first is left
// as it is.
bool CreateWithContent(const std::string& path, const std::string& bytes) {
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string hidden =
      folder + "." + file + "." + Decimal(platform::CurrentProcessId()) + ".new";
  if (!platform::CreateExclusive(hidden, bytes)) {
    // A leftover of an earlier process with the same id (the name carries this process's id,
    // so no other live process uses it).
    if (!platform::PathExists(hidden) || !platform::DeleteFile(hidden) ||
        !platform::CreateExclusive(hidden, bytes)) {
      return false;
    }
  }
  if (platform::RenameNoReplace(hidden, path)) return true;
  platform::DeleteFile(hidden);
  return false;
}

}  // namespace

void EnsureDatabank(TextRef name_ref) {
  const std::string& name = name_ref.Trimmed();
  std::string resolved_name = name;
  const std::string path = ResolveDatabankPath(resolved_name);
  if (path.empty() || path.back() == '\\') return;

  if (!platform::FileExists(path)) {
    const platform::LocalTime now = platform::Now();
    const std::string content = "INTERNAL FLAG = EXISTS!" + std::string(kLineEnd) +
                                "TDS = " + platform::TimeText(now) + " " + platform::DateText(now) +
                                std::string(kLineEnd);
    if (CreateWithContent(path, content)) return;
    // Not created: either it cannot be, or another process created it meanwhile, in which
    // case it gets what it lacks below.
    if (!platform::FileExists(path)) return;
  }

  // The modification time before any write of this call (a query may already remove a "TDS"
  // line with an empty value).
  const std::optional<std::string> modified = platform::ModificationTimeText(path);
  std::string db = name;
  std::string key = "TDS";
  if (DatabankQuery(db, key).empty() && modified) {
    std::string value = *modified;
    DatabankSet(db, key, value);
  }
  key = "INTERNAL FLAG";
  if (DatabankQuery(db, key) != "EXISTS!") {
    std::string value = "EXISTS!";
    DatabankSet(db, key, value);
  }
}

void ForgetCached(TextRef name_ref) {
  // The line indexes concern every key of their databanks: all of them go, so that the next
  // operation reads its file whatever the stamp says.
  DropAllLineIndexes();
  std::string& name = name_ref.get();
  name = ToUpper(Trim(name));
  const auto same = [&name](const std::string& field) { return ToUpper(Trim(field)) == name; };
  for (Cache<CacheSlot>* cache : {&ReadCache, &WriteCache}) {
    for (CacheSlot& slot : cache->slots) {
      if (same(slot.path) || same(slot.key)) slot = CacheSlot{};
    }
  }
  for (SerialSlot& slot : SerialCache.slots) {
    if (same(slot.databank) || same(slot.key)) slot = SerialSlot{};
  }
  for (LineCountSlot& slot : LineCountCache.slots) {
    if (same(slot.databank)) slot = LineCountSlot{};
  }
}

}  // namespace qel::databank
