#include "databank/line_index.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "databank/databank.h"

namespace qel::databank {
namespace {

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

struct Kept {
  std::shared_ptr<LineIndex> index;
  std::uint64_t used = 0;
};
std::vector<Kept> kept;
std::uint64_t use_clock = 0;

}  // namespace

LineIndex::LineIndex(std::string path, const platform::FileStamp& stamp, std::string bytes)
    : path_(std::move(path)), stamp_(stamp), bytes_(std::move(bytes)), lines_(SplitLines(bytes_)) {}

std::optional<std::string_view> LineIndex::FileValueOf(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = TrimView(line.substr(0, eq));
  if (key.size() < 4 || !EqualsIgnoreCase(key.substr(0, 4), "file")) return std::nullopt;
  return TrimView(line.substr(eq + 1));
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
    const std::string_view line = LineText(bytes_, lines_[i]);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    first_line_.try_emplace(ToUpper(TrimView(line.substr(0, eq))), i);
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
    const std::string_view text = LineText(bytes_, lines_[line]);
    const std::size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
      const auto first = first_line_.find(ToUpper(TrimView(text.substr(0, eq))));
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
  return KeyLine{span, LineText(bytes_, span).find('='), found->second};
}

std::optional<std::string> LineIndex::FindValue(std::string_view key) {
  const std::optional<KeyLine> line = FindKey(key);
  if (!line) return std::nullopt;
  return Trim(LineText(bytes_, line->span).substr(line->eq + 1));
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
  const std::size_t eq = LineText(bytes_, span).find('=');
  const bool inside = eq != std::string_view::npos && offset > span.offset + eq &&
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

std::shared_ptr<LineIndex> FindLineIndex(const std::string& path,
                                         const std::optional<platform::FileStamp>& stamp) {
  if (CachingDisabled || !stamp) return nullptr;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->index->path() != path) continue;
    if (it->index->stamp() == *stamp) {
      it->used = ++use_clock;
      return it->index;
    }
    kept.erase(it);  // the file changed: the index is of no more use
    return nullptr;
  }
  return nullptr;
}

std::shared_ptr<LineIndex> BuildLineIndex(const std::string& path, const platform::FileStamp& stamp,
                                          std::string bytes) {
  if (CachingDisabled) return nullptr;
  DropLineIndex(path);
  if (kept.size() >= kLineIndexes) {
    kept.erase(std::min_element(kept.begin(), kept.end(),
                                [](const Kept& a, const Kept& b) { return a.used < b.used; }));
  }
  kept.push_back(Kept{std::make_shared<LineIndex>(path, stamp, std::move(bytes)), ++use_clock});
  return kept.back().index;
}

void DropLineIndex(const std::string& path) {
  std::erase_if(kept, [&path](const Kept& k) { return k.index->path() == path; });
}

void DropAllLineIndexes() { kept.clear(); }

}  // namespace qel::databank
