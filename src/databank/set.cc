// DatabankSet: append, in-place overwrite ("inscribing") or whole-file rewrite, and the
// write cache.
//
// Every write holds the databank's writer lock (platform::LockedFile, exclusive) from the
// look at the file that decides the method to the end of the write, so the decision and the
// write see the same file and no two writers of this machine interleave. The decision is a
// plan (write_plan.h); applying it is the rest of this file. The write-cache check before it
// takes no lock. A rewrite also claims the family's swap file (AllocateSwap) and replaces the
// file atomically, so that readers see the old or the new content and never a missing file.
#include <algorithm>
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "databank/line_index.h"
#include "databank/store_state.h"
#include "databank/swap.h"
#include "databank/write_plan.h"
#include "platform/files.h"
#include "platform/locked_file.h"

namespace qel::databank {
namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// What one pass over the locked file did.
struct Pass {
  WriteResult result;
  WritePlan plan;
  std::string note;             // the method note
  std::string inscribed_count;  // "" unless written in place
  std::string new_channel;      // "" unless rewritten
  std::string swap_channel;     // "" unless rewritten
  bool retry = false;           // the file changed while the swap was awaited: start again
  // When nothing was written: the racy hash of the lines the decision was made on.
  std::optional<std::uint64_t> racy_hash;
};

// The lines of the locked file: its line index while the index describes it (the stamp the
// lock was taken with, no other look at the file), else the bytes read now (indexed, and the
// index kept while caching is on). A racy index is read again: under the lock no writer of
// the family changes the file, but a program that ignores the lock may have.
Result<std::shared_ptr<LineIndex>> LockedLines(Store::State& s, const std::string& path,
                                               platform::LockedFile& file) {
  if (std::shared_ptr<LineIndex> index = s.line_indexes.Find(path, file.KnownStamp())) {
    if (!index->racy_hash()) return index;
  }
  Result<platform::FileContent> content = file.ReadContent(kMaxDatabankSize);
  if (!content) return content.failure();
  // The content's hash only where it is needed (as FileCheck::ReadNow takes it).
  const bool racy_entries = HasRacyEntries(s, path);
  std::optional<std::uint64_t> hash;
  if (!content->settled || racy_entries) hash = LineIndex::ContentHash(content->bytes);
  if (racy_entries) ReconcileEntries(s, path, content->stamp, *hash, content->settled);
  return s.line_indexes.Build(path, content->stamp, std::move(content->bytes),
                              content->settled ? std::nullopt : hash);
}

// The serial choice as the locked file decides it: the hint holds only while the file has the
// stamp it was cached with (and, for a racy hint, the content it was cached from).
SerialChoice DecidedSerial(const SerialChoice& asked, platform::LockedFile& file,
                           const LineIndex& lines) {
  SerialChoice decided{asked.base, asked.first};
  if (asked.hint && StampMatches(asked.hint->stamp, file.KnownStamp()) &&
      (!asked.hint->racy_hash || *asked.hint->racy_hash == LineIndex::ContentHash(lines.bytes()))) {
    decided.first = std::max(asked.first, asked.hint->next);
  }
  return decided;
}

// Applies a rewrite plan: under the family's swap file, the new content replaces the file.
void Rewrite(Store& store, platform::LockedFile& file, std::string_view databank,
             const std::string& path, bool may_retry, Pass& pass) {
  Store::State& s = store.state();
  WriteResult& result = pass.result;
  Result<SwapClaim> claim = AllocateSwap(store, databank);
  if (!claim) {
    result.outcome = SetOutcome::kFailed;
    result.failure = claim.failure();
    return;
  }
  if (claim->waited && may_retry && platform::StampOf(path) != file.KnownStamp()) {
    // While this writer waited for the swap file, a writer that honours only the swap file
    // changed the databank: start again from the file as it is now.
    ReleaseSwap(*claim);
    pass.retry = true;
    return;
  }
  pass.new_channel = "1";
  pass.swap_channel = "2";
  const Status replaced = ReplaceLocked(store, file, pass.plan.bytes, path);
  result.outcome = replaced ? SetOutcome::kRewritten : SetOutcome::kFailed;
  if (!replaced) result.failure = replaced.failure();
  if (replaced) RemoveLeftoversOnce(s, file, path);
  result.stamp = file.KnownStamp();
  if (replaced && result.stamp && s.caching()) {
    s.line_indexes.Build(path, *result.stamp, std::move(pass.plan.bytes));
  } else {
    s.line_indexes.Drop(path);
  }
  ReleaseSwap(*claim);
}

// Applies an append or an in-place plan, and keeps the line index in step with the file.
void WriteInPlace(Store::State& s, platform::LockedFile& file, LineIndex& index,
                  const std::string& path, Pass& pass) {
  const WritePlan& plan = pass.plan;
  WriteResult& result = pass.result;
  const bool append = plan.method == WriteMethod::kAppend;
  const Status written = append ? file.Append(plan.bytes) : file.WriteAt(plan.offset, plan.bytes);
  if (!append) pass.inscribed_count = written ? Decimal(plan.changed) : "0";
  // The stamp the write took from the locked file after it.
  result.stamp = file.KnownStamp();
  if (!written) {
    result.outcome = SetOutcome::kFailed;
    result.failure = written.failure();
    s.line_indexes.Drop(path);
    return;
  }
  result.outcome = append ? SetOutcome::kAppended : SetOutcome::kInscribed;
  const std::size_t length_now = index.bytes().size() + (append ? plan.bytes.size() : 0);
  if (result.stamp->size != static_cast<std::int64_t>(length_now)) {
    // Another program (one that ignores the lock) changed the file's length meanwhile: the
    // index no longer knows its bytes.
    s.line_indexes.Drop(path);
  } else if (s.caching()) {
    if (append) {
      index.Appended(plan.bytes, *result.stamp);
    } else {
      index.Inscribed(plan.line, static_cast<std::size_t>(plan.offset), plan.bytes, *result.stamp);
    }
  }
}

// Takes the writer lock, reads the file's lines, plans the write and applies it.
Pass LockedPass(Store& store, std::string_view databank, const std::string& path,
                std::string_view key, std::string_view value, const WriteRequest& request,
                bool may_retry) {
  Store::State& s = store.state();
  Pass pass;
  pass.plan.key = std::string(key);
  pass.plan.working = std::string(value);
  WriteResult& result = pass.result;
  const bool removal = value.empty();

  Result<platform::LockedFile> file = platform::LockedFile::Open(
      *s.Mapped(path), platform::LockedFile::kExclusive, /*create=*/!removal);
  Result<std::shared_ptr<LineIndex>> lines =
      file ? LockedLines(s, path, *file) : Result<std::shared_ptr<LineIndex>>(file.failure());
  if (!lines) {
    pass.note = MethodNoteWithoutFile(removal);
    // Removing a key from a file that does not exist leaves nothing to do.
    if (removal && lines.kind() == FailureKind::kNotFound) {
      result.outcome = SetOutcome::kUnchanged;
    } else {
      result.outcome = SetOutcome::kFailed;
      result.failure = lines.failure();
    }
    return pass;
  }

  WriteRequest decided = request;
  SerialChoice serial;
  if (request.serial != nullptr) {
    serial = DecidedSerial(*request.serial, *file, **lines);
    decided.serial = &serial;
  }
  pass.plan = PlanWrite(**lines, key, value, decided);
  pass.note = MethodNote(pass.plan);
  switch (pass.plan.method) {
    case WriteMethod::kUnchanged:
      result.outcome = SetOutcome::kUnchanged;
      result.stamp = file->KnownStamp();
      pass.racy_hash = (*lines)->racy_hash();
      break;
    case WriteMethod::kAppend:
    case WriteMethod::kInscribe:
      WriteInPlace(s, *file, **lines, path, pass);
      break;
    case WriteMethod::kRewrite:
      Rewrite(store, *file, databank, path, may_retry, pass);
      break;
  }
  return pass;
}

// The write cache's answer: a slot holding this very path, key and value whose stamp still
// describes the file means the value is recorded.
std::optional<WriteResult> WriteCacheHit(Store& store, const std::string& path,
                                         std::string_view key, std::string_view value) {
  Store::State& s = store.state();
  // The file is looked at once a slot holds this very path, key and value.
  std::optional<FileCheck> file;
  for (const CacheSlot& slot : s.write_cache.slots) {
    if (TrimView(slot.path) != path || TrimView(slot.key) != key || TrimView(slot.value) != value) {
      continue;
    }
    if (!file) file.emplace(s, path);
    if (!file->Holds(slot.stamp, slot.racy_hash)) continue;
    if (s.logging()) {
      store.LogIO("Database " + path + " Set [" + std::string(key) +
                  "] ==>> DeCached from write cache [" + Trim(slot.value) +
                  "] value already recorded");
    }
    WriteResult cached;
    cached.outcome = SetOutcome::kCached;
    cached.key = std::string(key);
    cached.stamp = file->stamp();
    return cached;
  }
  return std::nullopt;
}

}  // namespace

void RemoveLeftoversOnce(Store::State& s, platform::LockedFile& file, const std::string& path) {
  if (s.leftovers_removed.insert(path).second) file.RemoveCopiesOfDeadWriters();
}

WriteResult WriteEntry(Store& store, std::string_view databank_in, std::string_view key_in,
                       std::string_view value_in, const WriteRequest& request) {
  store.Start();
  Store::State& s = store.state();
  const std::string_view databank = TrimView(databank_in);
  const std::string_view key = TrimView(key_in);
  const std::string_view value = TrimView(value_in);
  if (databank.empty() || key.empty()) return {};
  s.method_note.clear();
  const std::string path = store.ResolvePath(databank);
  if (path.empty() || path.back() == '\\') return {};
  // A key holding "=" or a line break, or a value holding a line break, would be stored as
  // other keys or other lines than the ones meant.
  if (key.find('=') != std::string_view::npos || HasLineBreak(key) || HasLineBreak(value)) {
    WriteResult refused;
    refused.outcome = SetOutcome::kFailed;
    refused.key = std::string(key);
    refused.failure = Failure{FailureKind::kInvalid, "cannot write", path, 0,
                              "a key holding \"=\" or a line break, or a value holding a line "
                              "break, is not stored"};
    return refused;
  }

  // A serial entry's key is only a first guess (its number is decided under the lock), so the
  // write cache never answers for it: that would skip a new entry.
  if (!value.empty() && s.write_caching() && request.serial == nullptr) {
    if (std::optional<WriteResult> cached = WriteCacheHit(store, path, key, value)) return *cached;
  }

  constexpr int kPasses = 3;
  Pass pass;
  for (int attempt = 1;; ++attempt) {
    pass = LockedPass(store, databank, path, key, value, request, attempt < kPasses);
    if (!pass.retry) break;
  }
  WriteResult& result = pass.result;
  result.key = pass.plan.key;
  result.serial = pass.plan.serial;
  if (result.outcome == SetOutcome::kFailed) result.stamp.reset();
  s.method_note = pass.note;

  // A write a condition held back wrote nothing: the file does not hold this value.
  if (s.write_caching() && !pass.plan.held_back) {
    CacheSlot& slot = s.write_cache.Next();
    slot.path = path;
    slot.stamp = result.stamp;
    slot.key = pass.plan.key;
    slot.value = pass.plan.working;
    slot.racy_hash = pass.racy_hash;
  }
  if (s.logging()) {
    store.LogIO("Database " + std::string(databank) + " serial " + pass.new_channel + " Set [" +
                pass.plan.key + "], [" + pass.plan.working + "]");
    store.LogIO(" Methods: " + s.method_note);
    store.LogIO(" Swap serial " + pass.swap_channel + " Set");
    store.LogIO(" Bytes inscribed " + pass.inscribed_count);
  }
  return result;
}

WriteResult Store::Set(std::string_view databank, std::string_view key, std::string_view value) {
  return WriteEntry(*this, databank, key, value);
}

}  // namespace qel::databank
