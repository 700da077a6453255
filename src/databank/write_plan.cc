#include "databank/write_plan.h"

#include <unordered_set>

#include "common/text.h"
#include "databank/format.h"

namespace qel::databank {
namespace {

constexpr std::string_view kRemoving = "Removing. ";
constexpr std::string_view kAppending = "Appending. ";
constexpr std::string_view kOverwriting = "Overwriting existant. ";
constexpr std::string_view kInscribing = "Inscribing. ";
constexpr std::string_view kStandardMethod = "Doesn't fit in or is empty (using standard method). ";
constexpr std::string_view kAlreadyRecorded = " Value already recorded. Aborting write.";

}  // namespace

std::string RewrittenContent(LineIndex& lines, std::string_view key, std::string_view value) {
  // Dropped: blank lines, lines whose key is empty ("=5"), lines whose value is empty ("x="),
  // every line of key, and the later lines of a key whose first line has an empty value:
  // readers take a key from its first line, so "x=" hides a later "x=5" (a query of x
  // removes both), and dropping the first alone would bring an entry to light that no
  // reader saw.
  const std::string_view bytes = lines.bytes();
  std::string out;
  out.reserve(bytes.size() + key.size() + value.size() + 3);
  std::unordered_set<std::string> seen;    // keys met so far, upper-cased
  std::unordered_set<std::string> hidden;  // keys whose first line has an empty value
  ForEachLine(bytes, [&](const LineSpan& span) {
    const std::string_view line = LineText(bytes, span);
    const LineParts parts = SplitLine(line);
    if (!parts.has_equals && parts.value.empty()) return;
    if (parts.has_equals) {
      if (parts.key.empty()) return;
      std::string upper = ToUpper(parts.key);
      const bool empty_value = parts.value.empty();
      if (seen.insert(upper).second) {
        if (empty_value) hidden.insert(std::move(upper));
      } else if (hidden.count(upper) != 0) {
        return;
      }
      if (empty_value) return;
      if (EqualsIgnoreCase(parts.key, key)) return;
    }
    out += line;
    out += kLineEnd;
  });
  if (!value.empty()) {
    out += key;
    out += '=';
    out += value;
    out += kLineEnd;
  }
  return out;
}

WritePlan PlanWrite(LineIndex& lines, std::string_view key, std::string_view value,
                    const WriteRequest& request) {
  WritePlan plan;
  plan.key = std::string(key);
  plan.working = std::string(value);
  plan.value_size = value.size();
  plan.removal = value.empty();
  if (plan.removal) {
    if (request.only_if_empty) {
      // The tidying up of a query: only while the key's first line still has an empty value.
      // A value another writer stored since the query read the file stays.
      const std::optional<std::string> now = lines.FindValue(key);
      if (!now || !now->empty()) {
        plan.method = WriteMethod::kUnchanged;
        plan.held_back = true;
        return plan;
      }
    }
    plan.method = WriteMethod::kRewrite;
    plan.bytes = RewrittenContent(lines, key, value);
    return plan;
  }

  if (!request.unless_recorded.empty() &&
      lines.FileValueEndsWith(request.unless_recorded, lines.LineCount())) {
    // Recorded already, by another program since the caller looked: nothing to add.
    plan.method = WriteMethod::kUnchanged;
    plan.held_back = true;
    return plan;
  }

  const SerialChoice* serial = request.serial;
  if (serial != nullptr) {
    // A serial entry: the first free number from the one chosen, so that an entry another
    // writer has just made is never overwritten.
    std::int32_t n = serial->first;
    while (!lines.FindValue(std::string(serial->base) + Decimal(n)).value_or("").empty()) ++n;
    plan.key = std::string(serial->base) + Decimal(n);
    plan.serial = n;
  }

  const std::optional<KeyLine> found = lines.FindKey(plan.key);
  if (!found) {
    plan.method = WriteMethod::kAppend;
    // A last line without its line end gets one first, so the new entry stands alone.
    if (lines.LastLineOpen()) plan.bytes += kLineEnd;
    plan.bytes += plan.key;
    plan.bytes += '=';
    plan.bytes += value;
    plan.bytes += kLineEnd;
    return plan;
  }

  const std::string_view line = LineText(lines.bytes(), found->span);
  if (EqualsIgnoreCase(TrimView(line.substr(found->eq + 1)), value)) {
    plan.method = WriteMethod::kUnchanged;
    return plan;
  }

  plan.overwriting = true;
  plan.room = found->span.length - (found->eq + 1);
  if (value.size() > plan.room) {
    plan.method = WriteMethod::kRewrite;
    plan.bytes = RewrittenContent(lines, plan.key, value);
    return plan;
  }

  // The whole value region in one positioned write, at the line's real offset: a reader
  // sees the old or the new value, never a mixture.
  plan.method = WriteMethod::kInscribe;
  plan.working.append(plan.room - value.size(), ' ');
  plan.line = found->line;
  const std::size_t offset = found->span.offset + found->eq + 1;
  plan.offset = static_cast<std::int64_t>(offset);
  for (std::size_t i = 0; i < plan.room; ++i) {
    if (lines.bytes()[offset + i] != plan.working[i]) ++plan.changed;
  }
  plan.bytes = plan.working;
  return plan;
}

std::string MethodNote(const WritePlan& plan) {
  std::string note;
  switch (plan.method) {
    case WriteMethod::kUnchanged:
      return std::string(kAlreadyRecorded);
    case WriteMethod::kAppend:
      return std::string(kAppending);
    case WriteMethod::kInscribe:
      note = std::string(kOverwriting) + std::string(kInscribing);
      if (plan.value_size < plan.room) {
        note += "String enlarged (to " + Decimal(static_cast<long long>(plan.room)) + " bytes). ";
      }
      return note;
    case WriteMethod::kRewrite:
      note = plan.removal ? std::string(kRemoving) : std::string(kOverwriting);
      note += kStandardMethod;
      return note;
  }
  return note;
}

std::string MethodNoteWithoutFile(bool removal) {
  return removal ? std::string(kRemoving) + std::string(kStandardMethod) : std::string();
}

}  // namespace qel::databank
