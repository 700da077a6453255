// FileCheck: one call's look at its databank file, and the checking of racy entries.
#include <algorithm>
#include <optional>
#include <string>

#include "databank/line_index.h"
#include "databank/store_state.h"
#include "platform/files.h"

namespace qel::databank {

std::shared_ptr<const platform::MappedPath> Store::State::Mapped(const std::string& path) {
  for (std::shared_ptr<const platform::MappedPath>& kept : mappings) {
    if (kept == nullptr || kept->drive() != path) continue;
    if (!kept->Refresh()) kept = std::make_shared<const platform::MappedPath>(path);
    return kept;
  }
  mappings_cursor = (mappings_cursor + 1) % kMappingsKept;
  mappings[mappings_cursor] = std::make_shared<const platform::MappedPath>(path);
  return mappings[mappings_cursor];
}

FileCheck::FileCheck(Store::State& s, const std::string& path)
    : s_(s), mapped_(s.Mapped(path)), stamp_(platform::StampOf(*mapped_)) {}

void FileCheck::ReadNow() {
  read_ = true;
  Result<platform::FileContent> content = platform::ReadFileContent(*mapped_, kMaxDatabankSize);
  if (!content) {
    read_failure_ = content.failure();
    return;
  }
  // The content's hash is taken only where it is needed: for a racy read (its index carries
  // it) and for racy entries to check against it. A settled read of a file without racy
  // entries, the usual case, costs no walk over its bytes besides the index's own.
  const bool racy_entries = HasRacyEntries(s_, path());
  if (!content->settled || racy_entries) content_hash_ = LineIndex::ContentHash(content->bytes);
  // The file as read: should it have changed since the first look, the call goes on with what
  // it holds now (the entries of the older stamp no longer match).
  stamp_ = content->stamp;
  if (racy_entries) ReconcileEntries(s_, path(), content->stamp, *content_hash_, content->settled);
  lines_ = s_.line_indexes.Build(path(), content->stamp, std::move(content->bytes),
                                 content->settled ? std::nullopt : content_hash_);
}

bool FileCheck::Holds(const std::optional<platform::FileStamp>& cached,
                      const std::optional<std::uint64_t>& racy_hash) {
  if (!StampMatches(cached, stamp_)) return false;
  if (!racy_hash) return true;
  if (!read_) ReadNow();
  if (!content_hash_ && lines_ != nullptr) content_hash_ = LineIndex::ContentHash(lines_->bytes());
  return content_hash_ == racy_hash && StampMatches(cached, stamp_);
}

std::shared_ptr<LineIndex> FileCheck::Lines() {
  if (read_) return lines_;
  if (std::shared_ptr<LineIndex> kept = s_.line_indexes.Find(path(), stamp_)) {
    if (!kept->racy_hash()) return lines_ = kept;
  }
  ReadNow();
  return lines_;
}

std::optional<std::uint64_t> FileCheck::LinesRacyHash() const {
  return lines_ ? lines_->racy_hash() : std::nullopt;
}

bool HasRacyEntries(const Store::State& s, const std::string& path) {
  const auto racy = [&path](const auto& slot) { return slot.racy_hash && slot.path == path; };
  return std::ranges::any_of(s.read_cache.slots, racy) ||
         std::ranges::any_of(s.write_cache.slots, racy) ||
         std::ranges::any_of(s.serial_cache.slots, racy) ||
         std::ranges::any_of(s.line_count_cache.slots, racy);
}

void ReconcileEntries(Store::State& s, const std::string& path, const platform::FileStamp& stamp,
                      std::uint64_t hash, bool settled) {
  const auto reconcile = [&](auto& slot, const std::string& slot_path) {
    using Slot = std::remove_reference_t<decltype(slot)>;
    if (!slot.racy_hash || slot_path != path || !StampMatches(slot.stamp, stamp)) return;
    if (*slot.racy_hash != hash) {
      slot = Slot{};
    } else if (settled) {
      slot.racy_hash.reset();
    }
  };
  for (CacheSlot& slot : s.read_cache.slots) reconcile(slot, slot.path);
  for (CacheSlot& slot : s.write_cache.slots) reconcile(slot, slot.path);
  for (SerialSlot& slot : s.serial_cache.slots) reconcile(slot, slot.path);
  for (LineCountSlot& slot : s.line_count_cache.slots) reconcile(slot, slot.path);
}

}  // namespace qel::databank
