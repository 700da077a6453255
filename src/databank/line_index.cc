#include "databank/line_index.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"

namespace qel::databank {
namespace {

// The first four bytes of a key that takes part in the record check.
constexpr std::string_view kFileKeyPrefix = "file";

}  // namespace

LineIndex::LineIndex(std::string path, const platform::FileStamp& stamp, std::string bytes)
    : path_(std::move(path)), stamp_(stamp), bytes_(std::move(bytes)), lines_(SplitLines(bytes_)) {}

std::optional<std::string_view> LineIndex::FileValueOf(std::string_view line) {
  const LineParts parts = SplitLine(line);
  if (!parts.has_equals || parts.key.size() < kFileKeyPrefix.size() ||
      !EqualsIgnoreCase(parts.key.substr(0, kFileKeyPrefix.size()), kFileKeyPrefix)) {
    return std::nullopt;
  }
  return parts.value;
}

std::uint64_t LineIndex::FileNameHash(std::string_view text) {
  const std::size_t cut = text.rfind('\\');
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    hash *= 1099511628211ull;
  }
  return hash;
}

void LineIndex::AddKeys(std::size_t first_line) {
  for (std::size_t i = first_line; i < lines_.size(); ++i) {
    const LineParts parts = SplitLine(LineText(bytes_, lines_[i]));
    if (parts.has_equals) first_line_.try_emplace(ToUpper(parts.key), i);
  }
}

void LineIndex::AddFileNames(std::size_t first_line, std::size_t end_line) {
  for (std::size_t i = first_line; i < std::min(end_line, lines_.size()); ++i) {
    if (const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, lines_[i]))) {
      file_names_.emplace(FileNameHash(*value), i);
    }
  }
}

void LineIndex::ForgetFileName(std::size_t line) {
  const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, lines_[line]));
  if (!file_names_made_ || !value) return;
  auto [at, end] = file_names_.equal_range(FileNameHash(*value));
  for (; at != end; ++at) {
    if (at->second == line) {
      file_names_.erase(at);
      return;
    }
  }
}

void LineIndex::ForgetLine(std::size_t line) {
  if (keys_made_) {
    const LineParts parts = SplitLine(LineText(bytes_, lines_[line]));
    if (parts.has_equals) {
      const auto first = first_line_.find(ToUpper(parts.key));
      if (first != first_line_.end() && first->second == line) first_line_.erase(first);
    }
  }
  ForgetFileName(line);
}

std::optional<KeyLine> LineIndex::FindKey(std::string_view key) {
  if (!keys_made_) {
    first_line_.reserve(lines_.size());
    AddKeys(0);
    keys_made_ = true;
  }
  const auto found = first_line_.find(ToUpper(key));
  if (found == first_line_.end()) return std::nullopt;
  const LineSpan& span = lines_[found->second];
  return KeyLine{span, SplitLine(LineText(bytes_, span)).equals, found->second};
}

std::optional<std::string> LineIndex::FindValue(std::string_view key) {
  const std::optional<KeyLine> line = FindKey(key);
  if (!line) return std::nullopt;
  return std::string(SplitLine(LineText(bytes_, line->span)).value);
}

std::int32_t LineIndex::LineCount() const {
  std::size_t n = lines_.size();
  if (n > 0 && lines_.back().length == 0) --n;
  return static_cast<std::int32_t>(n);
}

bool LineIndex::FileValueEndsWith(std::string_view suffix, std::int64_t max_lines) {
  if (max_lines <= 0) return false;
  const auto ends = [&](std::size_t line) {
    const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, lines_[line]));
    return value && EndsWithIgnoreCase(*value, suffix);
  };
  const std::size_t limit = static_cast<std::uint64_t>(max_lines) < lines_.size()
                                ? static_cast<std::size_t>(max_lines)
                                : lines_.size();
  if (limit < lines_.size() || suffix.find('\\') == std::string_view::npos) {
    // Only the first lines count, or the suffix has no last part to look up: line by line.
    for (std::size_t i = 0; i < limit; ++i) {
      if (ends(i)) return true;
    }
    return false;
  }
  if (!file_names_made_) {
    file_names_.reserve(lines_.size());
    AddFileNames(0);
    file_names_made_ = true;
  }
  auto [at, end] = file_names_.equal_range(FileNameHash(suffix));
  for (; at != end; ++at) {
    if (ends(at->second)) return true;
  }
  return false;
}

void LineIndex::Appended(std::string_view addition, const platform::FileStamp& stamp) {
  // The last line may end differently once more bytes follow it (a line without its line
  // end, a lone CR that meets an LF): it is taken out and split again with the new bytes.
  std::size_t from = bytes_.size();
  const bool last_may_change =
      !lines_.empty() &&
      (lines_.back().end_length == 0 || (lines_.back().end_length == 1 && bytes_.back() == '\r'));
  if (last_may_change) {
    ForgetLine(lines_.size() - 1);
    from = lines_.back().offset;
    lines_.pop_back();
  }
  const std::size_t first_new = lines_.size();
  bytes_ += addition;
  for (LineSpan span : SplitLines(std::string_view(bytes_).substr(from))) {
    span.offset += from;
    lines_.push_back(span);
  }
  if (keys_made_) AddKeys(first_new);
  if (file_names_made_) AddFileNames(first_new);
  stamp_ = stamp;
}

void LineIndex::Inscribed(std::size_t line, std::size_t offset, std::string_view region,
                          const platform::FileStamp& stamp) {
  const LineSpan& span = lines_[line];
  const LineParts parts = SplitLine(LineText(bytes_, span));
  const std::size_t eq = parts.equals;
  const bool inside = parts.has_equals && offset > span.offset + eq &&
                      offset + region.size() <= span.offset + span.length &&
                      region.find_first_of("\r\n") == std::string_view::npos;
  if (!inside) {
    // Not a change of one value region: split the whole file again.
    bytes_.replace(offset, region.size(), region);
    lines_ = SplitLines(bytes_);
    first_line_.clear();
    file_names_.clear();
    keys_made_ = file_names_made_ = false;
    stamp_ = stamp;
    return;
  }
  // The key and the first "=" stay: only the line's "file" value can change.
  ForgetFileName(line);
  bytes_.replace(offset, region.size(), region);
  if (file_names_made_) AddFileNames(line, line + 1);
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
    kept_.erase(it);  // the file changed: the index is of no more use
    return nullptr;
  }
  return nullptr;
}

std::shared_ptr<LineIndex> LineIndexes::Build(const std::string& path,
                                              const platform::FileStamp& stamp, std::string bytes) {
  auto index = std::make_shared<LineIndex>(path, stamp, std::move(bytes));
  if (!keep_) return index;
  Drop(path);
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
