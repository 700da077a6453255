#include "databank/line_index.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "databank/databank.h"

namespace qel::databank {
namespace {

std::string Reversed(std::string text) {
  std::reverse(text.begin(), text.end());
  return text;
}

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
    : path_(std::move(path)), stamp_(stamp), bytes_(std::move(bytes)) {
  lines_ = SplitLines(bytes_);
  first_line_.reserve(lines_.size());
  AddLines(0);
}

std::optional<std::string_view> LineIndex::FileValueOf(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = TrimView(line.substr(0, eq));
  if (key.size() < 4 || !EqualsIgnoreCase(key.substr(0, 4), "file")) return std::nullopt;
  return TrimView(line.substr(eq + 1));
}

std::string LineIndex::FileValueKey(std::string_view line_value) {
  return Reversed(ToLower(line_value));
}

void LineIndex::AddLines(std::size_t first) {
  for (std::size_t i = first; i < lines_.size(); ++i) {
    const std::string_view line = LineText(bytes_, lines_[i]);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    first_line_.try_emplace(ToUpper(TrimView(line.substr(0, eq))), i);
    if (const std::optional<std::string_view> value = FileValueOf(line)) {
      file_values_.insert(FileValueKey(*value));
    }
  }
}

std::optional<KeyLine> LineIndex::FindKey(std::string_view key) const {
  const auto found = first_line_.find(ToUpper(key));
  if (found == first_line_.end()) return std::nullopt;
  const LineSpan& span = lines_[found->second];
  return KeyLine{span, LineText(bytes_, span).find('='), found->second};
}

std::optional<std::string> LineIndex::FindValue(std::string_view key) const {
  const std::optional<KeyLine> line = FindKey(key);
  if (!line) return std::nullopt;
  return Trim(LineText(bytes_, line->span).substr(line->eq + 1));
}

std::int32_t LineIndex::LineCount() const {
  std::size_t n = lines_.size();
  if (n > 0 && lines_.back().length == 0) --n;
  return static_cast<std::int32_t>(n);
}

bool LineIndex::FileValueEndsWith(std::string_view suffix, std::int64_t max_lines) const {
  if (max_lines <= 0) return false;
  if (static_cast<std::uint64_t>(max_lines) < lines_.size()) {
    // Only the first lines count: look at them one by one.
    for (std::size_t i = 0; i < static_cast<std::size_t>(max_lines); ++i) {
      const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, lines_[i]));
      if (value && EndsWithIgnoreCase(*value, suffix)) return true;
    }
    return false;
  }
  // Every value that ends with suffix begins, reversed, with the reversed suffix; in the
  // ordered set they follow one another from the first value not less than it.
  const std::string wanted = FileValueKey(suffix);
  const auto at = file_values_.lower_bound(wanted);
  return at != file_values_.end() && at->compare(0, wanted.size(), wanted) == 0;
}

void LineIndex::Appended(std::string_view addition, const platform::FileStamp& stamp) {
  // The last line may end differently once more bytes follow it (a line without its line
  // end, a lone CR that meets an LF): it is taken out and split again with the new bytes.
  std::size_t from = bytes_.size();
  const bool last_may_change =
      !lines_.empty() &&
      (lines_.back().end_length == 0 || (lines_.back().end_length == 1 && bytes_.back() == '\r'));
  if (last_may_change) {
    const std::size_t last = lines_.size() - 1;
    const std::string_view line = LineText(bytes_, lines_[last]);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const auto first = first_line_.find(ToUpper(TrimView(line.substr(0, eq))));
      if (first != first_line_.end() && first->second == last) first_line_.erase(first);
    }
    if (const std::optional<std::string_view> value = FileValueOf(line)) {
      file_values_.erase(file_values_.find(FileValueKey(*value)));
    }
    from = lines_[last].offset;
    lines_.pop_back();
  }
  const std::size_t first_new = lines_.size();
  bytes_ += addition;
  for (LineSpan span : SplitLines(std::string_view(bytes_).substr(from))) {
    span.offset += from;
    lines_.push_back(span);
  }
  AddLines(first_new);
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
    first_line_.clear();
    file_values_.clear();
    lines_ = SplitLines(bytes_);
    AddLines(0);
    stamp_ = stamp;
    return;
  }
  if (const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, span))) {
    file_values_.erase(file_values_.find(FileValueKey(*value)));
  }
  bytes_.replace(offset, region.size(), region);
  if (const std::optional<std::string_view> value = FileValueOf(LineText(bytes_, span))) {
    file_values_.insert(FileValueKey(*value));
  }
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
