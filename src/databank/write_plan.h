// How a write changes a databank file, decided from the file's lines alone.
//
// PlanWrite is pure: given the lines of the file as the writer's lock finds them, the key and
// the value, it chooses the method (nothing, append, in place, rewrite) and makes the bytes
// to write. The store then applies the plan under the same lock (set.cc). MethodNote names
// the steps of a plan as the I/O log shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "databank/line_index.h"
#include "databank/store_state.h"

namespace qel::databank {

enum class WriteMethod {
  kUnchanged,  // the file already holds the value (letter case aside)
  kAppend,     // a new line at the end of the file
  kInscribe,   // the new value over the old one's region, the line keeping its length
  kRewrite,    // the whole file anew: the surviving lines, then the key's new line
};

struct WritePlan {
  WriteMethod method = WriteMethod::kUnchanged;
  bool removal = false;        // an empty value: the key's lines go
  bool overwriting = false;    // the key had a line
  bool held_back = false;      // kUnchanged: a condition of the request kept the write back
  std::string key;             // the key written (for a serial entry: the one chosen)
  std::int32_t serial = 0;     // the number chosen for a serial entry
  std::string working;         // the value as written (with its filling spaces in place)
  std::size_t value_size = 0;  // the value's own length, filling spaces not counted
  std::size_t room = 0;        // the width of the key's value region (when overwriting)
  std::size_t line = 0;        // kInscribe: the number of the key's line (from 0)
  std::int64_t offset = 0;     // kInscribe: the byte offset of the value region
  long long changed = 0;       // kInscribe: the bytes of the region that differ
  std::string bytes;           // kAppend: the addition; kInscribe: the region; kRewrite: all
};

// The plan for storing value (trimmed, no line break) under key (trimmed, no "=", no line
// break) in the file whose lines are `lines`; an empty value removes the key. With a serial
// choice, the key is base + the first free number from serial->first. The request's
// conditions, checked against these lines: only_if_empty plans nothing unless the key's first
// line has an empty value; unless_recorded plans nothing when a "file" line already ends
// with it.
WritePlan PlanWrite(LineIndex& lines, std::string_view key, std::string_view value,
                    const WriteRequest& request = {});

// The file after a rewrite of key: every line that survives, exactly as stored and ended by
// CR LF, then key=value when value is not empty.
std::string RewrittenContent(LineIndex& lines, std::string_view key, std::string_view value);

// The method note of a plan: "Appending. ", "Overwriting existant. Inscribing. " ...
std::string MethodNote(const WritePlan& plan);
// The method note of a write that could not look at the file.
std::string MethodNoteWithoutFile(bool removal);

}  // namespace qel::databank
