// The store's line index: per databank file, its bytes, the number of its lines, the first
// line of each key and the values of the "file" lines, so that a run of operations on one
// large databank (the scan records thousands of files in one record databank) costs a stamp
// and a lookup each instead of a read of the whole file.
//
// Memory: besides the bytes themselves, the index costs memory only for the lines it is asked
// about, never for blank ones. It keeps no list of lines: the lines are walked in the bytes
// when needed. The first lookups of a key walk the lines; only a databank asked again and
// again gets the table of its keys' first lines, and only the record check gets the table of
// the "file" lines. So a single query of a file of 100 MB of line ends costs those 100 MB.
//
// Trust: an index describes the file only while the file's stamp (modification time in ns,
// size, device, inode) is the one it was built for, exactly like the other caches; an index
// built from a racy read (store_state.h, Racy entries) is checked against the content first. Built
// from the bytes the store read; after a write of its own under the databank's lock the
// store updates it (append: one more line; in place: the same lines; rewrite: rebuilt from
// the bytes written) and records the stamp the locked file has after the write. Any change
// by another process gives the file another stamp, and the next use reads the file again.
// With caching off, every operation builds the index of the bytes it read and keeps none;
// ForgetCached drops every index kept.
//
// The lookups answer exactly what linear scans of the same bytes answer (a key's first line,
// LineCount's rule, the record check of the locator): the tests hold them against plain
// reference scans of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "databank/format.h"
#include "platform/files.h"

namespace qel::databank {

// The first line of a key: its span, the position of its first "=" within the line, and
// its number (from 0).
struct KeyLine {
  LineSpan span;
  std::size_t eq = 0;
  std::size_t line = 0;
};

class LineIndex {
 public:
  // racy_hash: the content's hash when the bytes came from a read whose stamp was not settled
  // (files.h; store_state.h, Racy entries); nullopt when the stamp can be trusted.
  LineIndex(std::string path, const platform::FileStamp& stamp, std::string bytes,
            std::optional<std::uint64_t> racy_hash = std::nullopt);

  // The hash racy entries carry: FNV-1a over the bytes.
  static std::uint64_t ContentHash(std::string_view bytes);

  const std::string& path() const { return path_; }
  const platform::FileStamp& stamp() const { return stamp_; }
  // Whether the stamp alone cannot vouch for the bytes: their hash then, else nullopt.
  const std::optional<std::uint64_t>& racy_hash() const { return racy_hash_; }
  std::string_view bytes() const { return bytes_; }
  // The lines, split afresh from the bytes (the index keeps no list of them): for tests.
  std::vector<LineSpan> lines() const { return SplitLines(bytes_); }
  // The number of lines as SplitLines counts them (counted when first asked, then kept).
  std::size_t line_total() const;
  // Whether the last line has no line end.
  bool LastLineOpen() const;

  // The first line whose trimmed key matches key (letter case aside); key as given, so a
  // key with surrounding blanks matches nothing.
  std::optional<KeyLine> FindKey(std::string_view key);
  // The trimmed value of that line; nullopt when no line holds the key.
  std::optional<std::string> FindValue(std::string_view key);
  // LineCount's rule: the lines, one final empty line not counted.
  std::int32_t LineCount() const;
  // Whether one of the first max_lines lines has a key beginning with "file" (letter case
  // aside) and a value (trimmed) ending with suffix (letter case aside).
  bool FileValueEndsWith(std::string_view suffix, std::int64_t max_lines);

  // The store's own writes, with the stamp of the file after them (taken from the locked file:
  // the index is no longer racy afterwards).
  // bytes were appended at the end of the file.
  void Appended(std::string_view addition, const platform::FileStamp& stamp);
  // bytes replaced the same number of bytes at offset, inside the value region of the line
  // numbered line (its key and first "=" unchanged).
  void Inscribed(std::size_t line, std::size_t offset, std::string_view region,
                 const platform::FileStamp& stamp);

  // Lookups of keys that walk the lines before the table of keys is made.
  static constexpr int kWalkedLookups = 1;
  // The keys looked up so far (FindKey, FindValue): for tests of what an operation costs.
  std::uint64_t keys_looked_up() const { return keys_looked_up_; }

 private:
  // Where a line lies: its first byte and its number.
  struct Place {
    std::size_t offset = 0;
    std::size_t line = 0;
  };
  // The two tables are made when first needed, and then kept up to date.
  void MakeKeys();
  void AddKey(const LineSpan& span, std::size_t line);
  void AddFileName(const LineSpan& span, std::size_t line);
  void ForgetLine(const LineSpan& span, std::size_t line);
  void ForgetFileName(const LineSpan& span, std::size_t line);
  // The first line from `from` (its number `line`) whose key matches key; walked.
  std::optional<KeyLine> WalkForKey(std::string_view key, Place from) const;
  // Whether line (a line's text) has a key beginning with "file"; its trimmed value then.
  static std::optional<std::string_view> FileValueOf(std::string_view line);
  // A hash of the last "\"-separated part of text, lower-cased.
  static std::uint64_t FileNameHash(std::string_view text);
  // A hash of a key, upper-cased.
  static std::uint64_t KeyHash(std::string_view key);

  std::string path_;
  platform::FileStamp stamp_;
  std::string bytes_;
  std::optional<std::uint64_t> racy_hash_;
  mutable bool counted_ = false;
  mutable std::size_t line_total_ = 0;
  // The hash of each key (upper-cased, trimmed) -> the first line with a key of that hash. A
  // lookup checks the key of that line; should another key share the hash, it walks on from
  // there (the key's own first line, if any, comes later).
  int walked_lookups_ = 0;
  std::uint64_t keys_looked_up_ = 0;
  bool keys_made_ = false;
  std::unordered_map<std::uint64_t, Place> first_line_;
  // The "file" lines by the hash of the last part of their value: a value ends with a
  // suffix holding a "\" only when their last parts are equal, so the lines under the
  // suffix's hash are the only candidates (each then checked in full). A suffix without
  // "\" is looked for line by line.
  bool file_names_made_ = false;
  std::unordered_multimap<std::uint64_t, Place> file_names_;
};

// The indexes a store keeps: a few, the least recently used going first.
class LineIndexes {
 public:
  // The number of indexes kept at most.
  static constexpr std::size_t kKept = 8;

  // keep: whether indexes are kept at all (caching on); read at every call.
  explicit LineIndexes(const bool& keep) : keep_(keep) {}

  // The index of path while its stamp is `stamp`; nullptr when there is none. An index that
  // is dropped stays usable by whoever still holds it.
  std::shared_ptr<LineIndex> Find(const std::string& path,
                                  const std::optional<platform::FileStamp>& stamp);
  // The index of bytes read from path while the file had `stamp` (racy_hash as LineIndex
  // takes it); kept when indexes are.
  std::shared_ptr<LineIndex> Build(const std::string& path, const platform::FileStamp& stamp,
                                   std::string bytes,
                                   std::optional<std::uint64_t> racy_hash = std::nullopt);
  // Forgets the index of path (a write whose effect is not known).
  void Drop(const std::string& path);
  // Forgets every index.
  void DropAll() { kept_.clear(); }

 private:
  struct Kept {
    std::shared_ptr<LineIndex> index;
    std::uint64_t used = 0;
  };
  const bool& keep_;
  std::vector<Kept> kept_;
  std::uint64_t use_clock_ = 0;
};

}  // namespace qel::databank
