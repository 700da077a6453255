/*
 * Lets a person edit a databank in a text editor without losing changes that others write
 * meanwhile. RunEdit reads the databank whole, copies its bytes to a private temporary file, runs
 * the editor on that file and reads it back. A copy that holds no NUL byte gets CR LF line ends.
 * It is written back through the store only if the databank still matches what was read. On a
 * conflict, Steps and LineDifference show the differing lines: a longest common sequence over the
 * lines between the common head and tail. The copy is deleted when nothing in it needs keeping;
 * otherwise its path is shown.
 */
#include "tools/edit.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/format.h"
#include "platform/drive_path.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tools/text_forms.h"

namespace qel::tool {
namespace {

namespace db = qel::databank;

// The difference shown on a conflict stops after these lines.
constexpr std::size_t kDifferenceLines = 40;
// Middles of more lines than this on either side are not searched for common lines: they
// show as removed and added as a whole (the search takes time and room in their product).
constexpr std::size_t kSearchedLines = 2000;

// The views point into text, so text must outlive the returned vector.
std::vector<std::string_view> LinesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (const db::LineSpan& span : db::SplitLines(text)) lines.push_back(db::LineText(text, span));
  return lines;
}

enum class Op : std::uint8_t { kSame, kRemoved, kAdded };

// The steps from a to b that keep a longest common sequence of lines.
std::vector<Op> Steps(const std::vector<std::string_view>& a,
                      const std::vector<std::string_view>& b) {
  // The common head and tail are cut off first, so the table covers only the changed middle.
  // Example: a = x,y,z and b = x,z give a head of 1 and a tail of 1, leaving n = 1, m = 0: one
  // removed line.
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  // The tail loop is bounded by what the head left on each side, so head and tail never claim the
  // same line.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t n = a.size() - prefix - suffix;
  const std::size_t m = b.size() - prefix - suffix;
  std::vector<Op> steps(prefix, Op::kSame);
  // At the limit the table is 2001 × 2001 four-byte counts, about 16 MB; beyond it the middle is
  // shown as all removed, then all added.
  if (n > kSearchedLines || m > kSearchedLines) {
    steps.insert(steps.end(), n, Op::kRemoved);
    steps.insert(steps.end(), m, Op::kAdded);
  } else {
    // common[i][j]: the longest common sequence of the middles from line i of a, j of b.
    std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
      return common[i * (m + 1) + j];
    };
    // The table is filled from the bottom right; row n and column m stay 0 as the base (nothing
    // left on one side means nothing in common).
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        at(i, j) = a[prefix + i] == b[prefix + j] ? at(i + 1, j + 1) + 1
                                                  : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
        steps.push_back(Op::kSame);
        ++i;
        ++j;
      } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
        steps.push_back(Op::kRemoved);
        ++i;
      } else {
        steps.push_back(Op::kAdded);
        ++j;
      }
    }
  }
  // The result holds as many kSame plus kRemoved steps as a has lines, and as many kSame plus
  // kAdded as b has; LineDifference indexes a and b by these counts.
  steps.insert(steps.end(), suffix, Op::kSame);
  return steps;
}

// The last component of a drive path: the databank's file name.
std::string FileNameOf(const std::string& path) {
  // Both separators are searched, so a drive path or a host path works; a name with neither is
  // returned whole.
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

// Every line SplitLines yields is followed by kLineEnd, so a last line without an end gains one;
// the reserve allows about one added byte per 16 for the CRs.
std::string WithFamilyLineEnds(std::string_view edited) {
  std::string out;
  out.reserve(edited.size() + edited.size() / 16);
  for (const db::LineSpan& span : db::SplitLines(edited)) {
    out += db::LineText(edited, span);
    out += db::kLineEnd;
  }
  return out;
}

// The line number counts from 1, and 0 means the text holds no NUL. A line's span includes its
// line end, so a NUL among the end bytes belongs to that line.
std::size_t LineWithNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::size_t line = 1;
  for (const db::LineSpan& span : db::SplitLines(text)) {
    if (nul < span.offset + span.length + span.end_length) return line;
    ++line;
  }
  return line;
}

std::string LineDifference(std::string_view before, std::string_view after, std::size_t max_lines) {
  const std::vector<std::string_view> a = LinesOf(before);
  const std::vector<std::string_view> b = LinesOf(after);
  const std::vector<Op> steps = Steps(a, b);
  std::vector<std::string> lines;
  std::size_t i = 0;
  std::size_t j = 0;
  bool in_group = false;
  for (const Op op : steps) {
    if (op == Op::kSame) {
      in_group = false;
      ++i;
      ++j;
      continue;
    }
    if (!in_group) lines.push_back("@@ line " + Decimal(static_cast<long long>(i + 1)) + " @@");
    in_group = true;
    if (op == Op::kRemoved) {
      lines.push_back("-" + TerminalText(a[i++]));
    } else {
      lines.push_back("+" + TerminalText(b[j++]));
    }
  }
  std::string text;
  // Only the first max_lines output lines are kept, headers included; the rest is summed up in one
  // closing line.
  for (std::size_t k = 0; k < lines.size() && k < max_lines; ++k) text += lines[k] + "\n";
  if (lines.size() > max_lines) {
    text +=
        "... and " + Decimal(static_cast<long long>(lines.size() - max_lines)) + " more lines\n";
  }
  return text;
}

int RunEdit(db::Store& store, const Databank& d) {
  // taken keeps the bytes and their stamp; it is both what the edit is compared with and what the
  // store checks before replacing.
  const Result<db::WholeContent> taken = store.ReadWhole(d.name);
  if (!taken) return ReadFailed(d, taken.failure());

  const Result<std::string> copy =
      platform::CreatePrivateTemporaryFile(FileNameOf(d.path), taken->bytes);
  if (!copy) {
    return Fail(kWriteFailed,
                "cannot make the copy to edit of " + Described(d) + ": " + copy.failure().Text());
  }
  const platform::MappedPath copy_path(*copy);
  // The editor gets the host path when the drive is mapped, since it opens files on the host.
  const std::string shown_copy = copy_path.mapped() ? copy_path.host() : *copy;
  const std::string kept = "your edit is kept in " + TerminalText(shown_copy);
  const auto discard_copy = [&] { (void)platform::DeleteFile(copy_path); };

  const std::string editor = platform::TextEditor();
  const Result<int> ended = platform::RunProgramAndWait(editor, {shown_copy});
  // The editor never ran, so the copy is the unchanged original and is deleted.
  if (!ended) {
    discard_copy();
    return Fail(kEditNotSaved, ended.failure().Text() +
                                   " (VISUAL or EDITOR names the editor: one program, without "
                                   "arguments); nothing written");
  }
  const Result<std::string> edited = platform::ReadFile(copy_path);
  // A non-zero status keeps the copy, whatever it holds, and shows where it is.
  if (*ended != 0) {
    return Fail(kEditNotSaved, "the editor " + Shown(editor) + " ended with status " +
                                   Decimal(*ended) + "; nothing written, " + kept);
  }
  if (!edited) {
    return Fail(kEditNotSaved,
                "cannot read the edited copy: " + edited.failure().Text() + "; nothing written");
  }
  if (*edited == taken->bytes) {
    discard_copy();
    Note("unchanged: nothing written to " + Described(d));
    return kOk;
  }
  // The NUL check runs on the edit as saved, before line ends are rewritten, so the reported line
  // number is that of the saved copy.
  if (const std::size_t line = LineWithNul(*edited)) {
    return Fail(kEditNotSaved, "line " + Decimal(static_cast<long long>(line)) +
                                   " of the edit holds a NUL byte, which no databank may hold; "
                                   "nothing written, " +
                                   kept);
  }
  const std::string content = WithFamilyLineEnds(*edited);
  if (content == taken->bytes) {  // only the line ends changed, back to what they were
    discard_copy();
    Note("unchanged: nothing written to " + Described(d));
    return kOk;
  }
  // The store replaces the content only when the databank still matches taken. The outcome decides
  // whether the copy is deleted (replaced or unchanged) or kept (conflict or failure).
  const db::ReplaceResult replaced = store.ReplaceWholeIfUnchanged(d.name, *taken, content);
  switch (replaced.outcome) {
    case db::ReplaceOutcome::kReplaced:
      discard_copy();
      return kOk;
    case db::ReplaceOutcome::kUnchanged:
      discard_copy();
      Note("unchanged: nothing written to " + Described(d));
      return kOk;
    case db::ReplaceOutcome::kConflict: {
      // The databank is read again to show what it holds now. If that read fails, the difference
      // is taken against empty content, so every edited line shows as added.
      const Result<db::WholeContent> now = store.ReadWhole(d.name);
      Note(Described(d) + " changed while it was edited; nothing written, " + kept);
      const std::string difference =
          LineDifference(now ? now->bytes : std::string(), content, kDifferenceLines);
      // The difference's own last line end ends the message.
      Note("lines that differ (- the databank now, + your edit):\n" +
           difference.substr(0, difference.empty() ? 0 : difference.size() - 1));
      return kEditConflict;
    }
    case db::ReplaceOutcome::kFailed:
      break;
  }
  // Only kFailed reaches here; the copy is kept and its path is printed after the failure message.
  const int code = WriteFailed(d, *replaced.failure);
  Note(kept);
  return code;
}

}  // namespace qel::tool
