// qel-databank edit: a databank edited by hand in a text editor, written back only when
// nobody else wrote it meanwhile.
//
// The decisions are pure functions (the bytes to write back, the lines that differ); RunEdit
// acts on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "databank/store.h"
#include "tools/output.h"

namespace qel::tool {

// The bytes to write back for an edited text: its lines as written, each ended by CR LF. A
// line ends where readers end it (CR LF, a lone CR, a lone LF); a last line without a line
// end gets one. Every other byte stays as it is.
std::string WithFamilyLineEnds(std::string_view edited);

// The number (from 1) of the first line holding a NUL byte; 0 when there is none.
std::size_t LineWithNul(std::string_view text);

// The lines that differ between before and after, for a person: groups of "-" lines (only
// in before) and "+" lines (only in after), each group headed "@@ line N @@" (N: the line of
// before where it starts), control bytes spelled out; at most max_lines lines, then one line
// saying how many more differ. "" when the lines are the same.
std::string LineDifference(std::string_view before, std::string_view after, std::size_t max_lines);

// The edit command for a databank that exists and can be read; the exit status.
int RunEdit(databank::Store& store, const Databank& d);

}  // namespace qel::tool
