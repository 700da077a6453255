/*
 * Keeps one databank file's bytes and answers key lookups, line counts and the record check from
 * them, making its two hash tables only when lookups ask for them. Each table maps a hash to a
 * place (offset and line number), and every hit is confirmed on the line itself, so a shared hash
 * costs a walk, not a wrong answer. Appended and Inscribed keep count and tables in step with the
 * store's own writes; LineIndexes keeps a few indexes, one per path, evicting the least recently
 * used.
 */
#include "databank/line_index.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace qel::databank {
namespace {

// The first four bytes of a key that takes part in the record check.
constexpr std::string_view kFileKeyPrefix = "file";

}  // namespace

LineIndex::LineIndex(std::string path, const platform::FileStamp& stamp, std::string bytes,
                     std::optional<std::uint64_t> racy_hash)
    : path_(std::move(path)), stamp_(stamp), bytes_(std::move(bytes)), racy_hash_(racy_hash) {}

std::uint64_t LineIndex::ContentHash(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::size_t LineIndex::line_total() const {
  // Counted on first request and kept; mutable so const lookups can fill it, and Appended keeps it
  // in step afterwards.
  if (!counted_) {
    line_total_ = 0;
    ForEachLine(bytes_, [this](const LineSpan&) { ++line_total_; });
    counted_ = true;
  }
  return line_total_;
}

bool LineIndex::LastLineOpen() const { return !bytes_.empty() && LastLine(bytes_).end_length == 0; }

std::optional<std::string_view> LineIndex::FileValueOf(std::string_view line) {
  const LineParts parts = SplitLine(line);
  // E.g. "File2 = C:\x.txt" gives "C:\x.txt"; a key such as "fil" or a line without "=" gives
  // nullopt.
  if (!parts.has_equals || parts.key.size() < kFileKeyPrefix.size() ||
      !EqualsIgnoreCase(parts.key.substr(0, kFileKeyPrefix.size()), kFileKeyPrefix)) {
    return std::nullopt;
  }
  return parts.value;
}

std::uint64_t LineIndex::FileNameHash(std::string_view text) {
  // Only the part after the last backslash counts: "C:\Dir\A.TXT" and the suffix "dir\a.txt" both
  // hash "a.txt", so every value ending with such a suffix lands under the suffix's hash.
  const std::size_t cut = text.rfind('\\');
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t LineIndex::KeyHash(std::string_view key) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : key) {
    // Upper-cases ASCII letters only, so keys differing in letter case share a hash; the walk
    // afterwards compares with EqualsIgnoreCase.
    hash ^= static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    hash *= 1099511628211ull;
  }
  return hash;
}

void LineIndex::AddKey(const LineSpan& span, std::size_t line) {
  const LineParts parts = SplitLine(LineText(bytes_, span));
  // try_emplace keeps the earliest line of each hash; later lines with that hash never replace it,
  // which keeps FindKey's answer the key's first line.
  if (parts.has_equals) first_line_.try_emplace(KeyHash(parts.key), Place{span.offset, line});
}

void LineIndex::AddFileName(const LineSpan& span, std::size_t line) {
  if (const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, span))) {
    // A multimap: every "file" line stays a candidate, since the record check may accept any of
    // them within the line limit.
    file_names_.emplace(FileNameHash(*value), Place{span.offset, line});
  }
}

void LineIndex::MakeKeys() {
  first_line_.clear();
  std::size_t line = 0;
  ForEachLine(bytes_, [&](const LineSpan& span) { AddKey(span, line++); });
  keys_made_ = true;
}

void LineIndex::ForgetFileName(const LineSpan& span, std::size_t line) {
  const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, span));
  if (!file_names_made_ || !value) return;
  auto [at, end] = file_names_.equal_range(FileNameHash(*value));
  for (; at != end; ++at) {
    if (at->second.line == line) {
      file_names_.erase(at);
      return;
    }
  }
}

void LineIndex::ForgetLine(const LineSpan& span, std::size_t line) {
  if (keys_made_) {
    const LineParts parts = SplitLine(LineText(bytes_, span));
    if (parts.has_equals) {
      const auto first = first_line_.find(KeyHash(parts.key));
      // Erased only when this very line was the one recorded; a key whose first line lies earlier
      // keeps its entry.
      if (first != first_line_.end() && first->second.line == line) first_line_.erase(first);
    }
  }
  ForgetFileName(span, line);
}

std::optional<KeyLine> LineIndex::WalkForKey(std::string_view key, Place from) const {
  std::size_t line = from.line;
  std::size_t at = from.offset;
  while (at < bytes_.size()) {
    const LineSpan span = LineAt(bytes_, at);
    const LineParts parts = SplitLine(LineText(bytes_, span));
    if (parts.has_equals && EqualsIgnoreCase(parts.key, key)) {
      return KeyLine{span, parts.equals, line};
    }
    at = span.offset + span.length + span.end_length;
    ++line;
  }
  return std::nullopt;
}

std::optional<KeyLine> LineIndex::FindKey(std::string_view key) {
  ++keys_looked_up_;
  if (!keys_made_) {
    // With kWalkedLookups at 1, the first lookup walks from the start without a table and the
    // second makes the table, so a databank asked once never pays for it.
    if (walked_lookups_ < kWalkedLookups) {
      ++walked_lookups_;
      return WalkForKey(key, Place{});
    }
    MakeKeys();
  }
  const auto found = first_line_.find(KeyHash(key));
  // Every key line's hash is in the table, so a missing hash proves that no line holds the key,
  // without a walk.
  if (found == first_line_.end()) return std::nullopt;
  // The first line of that hash: the key's own first line, or one of another key that shares
  // the hash, after which the key's own comes, if at all.
  return WalkForKey(key, found->second);
}

std::optional<std::string> LineIndex::FindValue(std::string_view key) {
  const std::optional<KeyLine> line = FindKey(key);
  if (!line) return std::nullopt;
  return std::string(SplitLine(LineText(bytes_, line->span)).value);
}

std::int32_t LineIndex::LineCount() const {
  std::size_t n = line_total();
  // One final empty line is not counted: "a\r\n\r\n" has the lines "a" and "" and counts 1, as
  // "a\r\n" does.
  if (n > 0 && LastLine(bytes_).length == 0) --n;
  return static_cast<std::int32_t>(n);
}

bool LineIndex::FileValueEndsWith(std::string_view suffix, std::int64_t max_lines) {
  if (max_lines <= 0) return false;
  const std::size_t total = line_total();
  const std::size_t limit =
      static_cast<std::uint64_t>(max_lines) < total ? static_cast<std::size_t>(max_lines) : total;
  const auto ends = [&](const LineSpan& span) {
    const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, span));
    return value && EndsWithIgnoreCase(*value, suffix);
  };
  if (suffix.find('\\') == std::string_view::npos) {
    // The suffix has no last part to look up: line by line.
    std::size_t line = 0;
    bool found = false;
    std::size_t at = 0;
    while (!found && line < limit && at < bytes_.size()) {
      const LineSpan span = LineAt(bytes_, at);
      found = ends(span);
      at = span.offset + span.length + span.end_length;
      ++line;
    }
    return found;
  }
  if (!file_names_made_) {
    std::size_t line = 0;
    ForEachLine(bytes_, [&](const LineSpan& span) { AddFileName(span, line++); });
    file_names_made_ = true;
  }
  auto [at, end] = file_names_.equal_range(FileNameHash(suffix));
  for (; at != end; ++at) {
    if (at->second.line < limit && ends(LineAt(bytes_, at->second.offset))) return true;
  }
  return false;
}

void LineIndex::Appended(std::string_view addition, const platform::FileStamp& stamp) {
  stamp_ = stamp;
  racy_hash_.reset();
  if (!counted_ && !keys_made_ && !file_names_made_) {
    // Nothing counted or tabled yet: the bytes are all there is to keep.
    bytes_ += addition;
    return;
  }
  line_total();
  // The last line may end differently once more bytes follow it (a line without its line
  // end, a lone CR that meets an LF): it is taken out and split again with the new bytes.
  std::size_t from = bytes_.size();
  if (!bytes_.empty()) {
    const LineSpan last = LastLine(bytes_);
    if (last.end_length == 0 || (last.end_length == 1 && bytes_.back() == '\r')) {
      ForgetLine(last, line_total_ - 1);
      from = last.offset;
      --line_total_;
    }
  }
  bytes_ += addition;
  ForEachLine(
      bytes_,
      [this](const LineSpan& span) {
        const std::size_t line = line_total_++;
        if (keys_made_) AddKey(span, line);
        if (file_names_made_) AddFileName(span, line);
      },
      from);
}

void LineIndex::Inscribed(std::size_t line, std::size_t offset, std::string_view region,
                          const platform::FileStamp& stamp) {
  racy_hash_.reset();
  // The line around offset: from the line end before it.
  std::size_t start = std::min(offset, bytes_.size());
  while (start > 0 && bytes_[start - 1] != '\r' && bytes_[start - 1] != '\n') --start;
  const LineSpan span = start < bytes_.size() ? LineAt(bytes_, start) : LineSpan{start, 0, 0};
  const LineParts parts = SplitLine(LineText(bytes_, span));
  // Inside means after the line's first "=", ending before its line end, with no CR or LF in the
  // region, so line count, keys and line boundaries all stay as they were.
  const bool inside = parts.has_equals && offset > span.offset + parts.equals &&
                      offset + region.size() <= span.offset + span.length &&
                      region.find_first_of("\r\n") == std::string_view::npos;
  if (!inside) {
    // Not a change of one value region: count and index the whole file again.
    bytes_.replace(offset, region.size(), region);
    counted_ = false;
    first_line_.clear();
    file_names_.clear();
    keys_made_ = file_names_made_ = false;
    stamp_ = stamp;
    return;
  }
  // The key and the first "=" stay: only the line's "file" value can change.
  ForgetFileName(span, line);
  bytes_.replace(offset, region.size(), region);
  if (file_names_made_) AddFileName(span, line);
  stamp_ = stamp;
}

std::shared_ptr<LineIndex> LineIndexes::Find(const std::string& path,
                                             const std::optional<platform::FileStamp>& stamp) {
  if (!keep_ || !stamp) return nullptr;
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->index->path() != path) continue;
    if (it->index->stamp() == *stamp) {
      it->used = ++use_clock_;
      return it->index;
    }
    // Build keeps one index per path, so this is the only match; returning right after the erase
    // also keeps the invalidated iterator from being used.
    kept_.erase(it);  // the file changed: the index is of no more use
    return nullptr;
  }
  return nullptr;
}

std::shared_ptr<LineIndex> LineIndexes::Build(const std::string& path,
                                              const platform::FileStamp& stamp, std::string bytes,
                                              std::optional<std::uint64_t> racy_hash) {
  auto index = std::make_shared<LineIndex>(path, stamp, std::move(bytes), racy_hash);
  if (!keep_) return index;
  // Replacing the older index of the same path keeps Find's one-per-path rule.
  Drop(path);
  // At kKept (8) entries, the one with the smallest use number, the least recently found or built,
  // makes room.
  if (kept_.size() >= kKept) {
    kept_.erase(std::min_element(kept_.begin(), kept_.end(),
                                 [](const Kept& a, const Kept& b) { return a.used < b.used; }));
  }
  kept_.push_back(Kept{index, ++use_clock_});
  return index;
}

void LineIndexes::Drop(const std::string& path) {
  std::erase_if(kept_, [&path](const Kept& k) { return k.index->path() == path; });
}

}  // namespace qel::databank
