// The store's operations on a databank file whose initial content is the fuzz input, in a
// scratch drive C: DatabankQuery, DatabankSet (append, in-place overwrite, rewrite, removal),
// AppendSerial and CompactDatabank, each followed by a check of what a reader sees.
//
// Input: the databank's bytes, optionally followed by a line "#ops" and one operation per
// line (bytes 0x01 in an operation stand for LF, which cannot be written there otherwise):
//   q KEY          query KEY
//   s KEY=VALUE    set KEY to VALUE (an empty VALUE removes KEY)
//   r KEY          remove KEY
//   a BASE=VALUE   append VALUE under BASE + the first free number
//   c              compact the databank
//   l KEY=VALUE*N  set KEY to VALUE repeated N times (N up to 100000, at most 256 KiB)
// Without "#ops" a fixed set of operations on the keys found in the input runs.
//
// After every operation: the file is what a plain reading of the reader's rule says it is
// (DatabankEntries and DatabankQuery agree with it); a set makes a query of its key return
// the value set; every entry the operation did not mean to change reads as it did before;
// a refused write leaves the file's bytes as they were; no swap or temporary file is left.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/store_state.h"
#include "fuzz_support.h"
#include "platform/environment.h"
#include "support/modules.h"

namespace {

namespace db = qel::databank;
using qel::ToUpper;
using qel::Trim;
using qel::fuzz::ReaderView;
using qel::fuzz::SeenEntry;
using qel::fuzz::Shown;

constexpr const char* kDatabank = "C:\\PM\\Data";
constexpr std::size_t kMaxLong = 256u << 10;

std::string DataHost() { return qel::fuzz::ScratchRoot() + "/PM/Data"; }

std::string FileBytes() { return qel::fuzz::ReadHostFile(DataHost()); }

bool ValidKey(const std::string& key) {
  const std::string trimmed = Trim(key);
  return !trimmed.empty() && trimmed.find_first_of("=\r\n") == std::string::npos;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

std::string ViewText(const ReaderView& view) {
  std::string text;
  for (const auto& [upper, entry] : view) text += Shown(entry.key) + "=" + Shown(entry.value) + " ";
  return text;
}

// The file as it stands: the store's reader, its query and the plain reading agree.
ReaderView CheckedView(const std::string& context) {
  const std::string bytes = FileBytes();
  const ReaderView plain = qel::fuzz::PlainReaderView(bytes);
  std::string name = kDatabank;
  const std::vector<db::Entry> entries = db::DatabankEntries(name);
  ReaderView store;
  for (const db::Entry& e : entries) {
    QEL_FUZZ_CHECK(store.emplace(ToUpper(e.key), SeenEntry{e.key, e.value}).second,
                   context + ": key listed twice " + Shown(e.key));
  }
  QEL_FUZZ_CHECK(store == plain, context + ": DatabankEntries " + ViewText(store) +
                                     "\n  plain reading " + ViewText(plain) + "\n  file " +
                                     Shown(bytes));
  return plain;
}

std::string Query(const std::string& key) {
  std::string name = kDatabank;
  std::string k = key;
  return db::DatabankQuery(name, k);
}

// Every entry of before other than `except` (upper-cased) reads the same in after, and after
// has no entry that before lacked other than `except`.
void CheckOthersKept(const ReaderView& before, const ReaderView& after, const std::string& except,
                     const std::string& context) {
  for (const auto& [upper, entry] : before) {
    if (upper == except) continue;
    const auto it = after.find(upper);
    QEL_FUZZ_CHECK(it != after.end() && it->second.value == entry.value,
                   context + ": entry " + Shown(entry.key) + "=" + Shown(entry.value) +
                       (it == after.end() ? " is gone" : " now reads " + Shown(it->second.value)));
  }
  for (const auto& [upper, entry] : after) {
    if (upper == except) continue;
    QEL_FUZZ_CHECK(before.count(upper) == 1, context + ": entry " + Shown(entry.key) + "=" +
                                                 Shown(entry.value) + " appeared");
  }
}

void CheckNoLeftovers(const std::string& context) {
  for (const std::string& name : qel::fuzz::FolderNames(qel::fuzz::ScratchRoot() + "/Temp")) {
    QEL_FUZZ_CHECK(false, context + ": left in the temporary folder: " + Shown(name));
  }
  for (const std::string& name : qel::fuzz::FolderNames(qel::fuzz::ScratchRoot() + "/PM")) {
    QEL_FUZZ_CHECK(name == "Data", context + ": left beside the databank: " + Shown(name));
  }
}

void DoQuery(const std::string& key) {
  const std::string context = "query " + Shown(key);
  const ReaderView before = CheckedView(context + " (before)");
  const std::string value = Query(key);
  const std::string upper = ToUpper(Trim(key));
  const auto it = before.find(upper);
  const std::string expected = it == before.end() ? "" : it->second.value;
  // (Letter case aside: a value written over the same value in other letter case is answered
  // from the write cache as written, while the file keeps it as it was.)
  QEL_FUZZ_CHECK(qel::EqualsIgnoreCase(value, expected),
                 context + " gave " + Shown(value) + ", expected " + Shown(expected));
  // A query may tidy the file (a key with an empty value goes), never change what it reads.
  const ReaderView after = CheckedView(context);
  CheckOthersKept(before, after, "", context);
  CheckNoLeftovers(context);
}

void DoSet(const std::string& key, const std::string& value) {
  const std::string context = "set " + Shown(key) + "=" + Shown(value.substr(0, 200));
  const std::string bytes_before = FileBytes();
  const ReaderView before = CheckedView(context + " (before)");
  std::string name = kDatabank;
  std::string k = key;
  std::string v = value;
  const db::SetOutcome outcome = db::DatabankSet(name, k, v).outcome;
  const std::string upper = ToUpper(Trim(key));
  const std::string trimmed_value = Trim(value);

  if (!ValidKey(key) || HasLineBreak(trimmed_value)) {
    QEL_FUZZ_CHECK(
        outcome == db::SetOutcome::kFailed || outcome == db::SetOutcome::kIgnored,
        context + ": a refused write reported " + std::to_string(static_cast<int>(outcome)));
    QEL_FUZZ_CHECK(FileBytes() == bytes_before, context + ": a refused write changed the file");
    CheckNoLeftovers(context);
    return;
  }
  QEL_FUZZ_CHECK(outcome != db::SetOutcome::kFailed && outcome != db::SetOutcome::kIgnored,
                 context + ": the write failed");
  const ReaderView after = CheckedView(context);
  CheckOthersKept(before, after, upper, context);
  const auto it = after.find(upper);
  if (trimmed_value.empty()) {
    QEL_FUZZ_CHECK(it == after.end(), context + ": the key is still there");
    QEL_FUZZ_CHECK(Query(key).empty(), context + ": a query still finds the key");
  } else {
    QEL_FUZZ_CHECK(it != after.end() && qel::EqualsIgnoreCase(it->second.value, trimmed_value),
                   context + ": the file reads " +
                       (it == after.end() ? std::string("nothing") : Shown(it->second.value)));
    // A value equal apart from letter case is left as stored; anything else is stored as given.
    const auto old = before.find(upper);
    const bool case_only =
        old != before.end() && qel::EqualsIgnoreCase(old->second.value, trimmed_value);
    if (!case_only) {
      QEL_FUZZ_CHECK(it->second.value == trimmed_value,
                     context + ": the file reads " + Shown(it->second.value));
    }
    // The query answers from the write cache, in the spelling of the first slot that still
    // matches the file: after a write that changed letter case only (no write), an earlier
    // slot of the same key may still hold the older spelling.
    const std::string queried = Query(key);
    QEL_FUZZ_CHECK(
        case_only ? qel::EqualsIgnoreCase(queried, trimmed_value) : queried == trimmed_value,
        context + ": a query gives " + Shown(queried));
  }
  CheckNoLeftovers(context);
}

void DoAppend(const std::string& base, const std::string& value) {
  const std::string context = "append " + Shown(base) + " " + Shown(value);
  const std::string bytes_before = FileBytes();
  const ReaderView before = CheckedView(context + " (before)");
  std::string name = kDatabank;
  std::string b = base;
  std::string v = value;
  const db::SetOutcome outcome = db::AppendSerial(name, b, v).outcome;
  const std::string trimmed_base = Trim(base);
  const std::string trimmed_value = Trim(value);

  const bool base_ok = trimmed_base.find_first_of("=\r\n") == std::string::npos;
  if (!base_ok || HasLineBreak(trimmed_value) || trimmed_value.empty()) {
    // Refused, or (an empty value) a removal of an entry that is free anyway.
    if (!base_ok || HasLineBreak(trimmed_value)) {
      QEL_FUZZ_CHECK(
          outcome == db::SetOutcome::kFailed || outcome == db::SetOutcome::kIgnored,
          context + ": a refused append reported " + std::to_string(static_cast<int>(outcome)));
    }
    const ReaderView after = CheckedView(context);
    CheckOthersKept(before, after, "", context);
    CheckNoLeftovers(context);
    return;
  }
  QEL_FUZZ_CHECK(outcome == db::SetOutcome::kAppended || outcome == db::SetOutcome::kRewritten ||
                     outcome == db::SetOutcome::kInscribed,
                 context + ": outcome " + std::to_string(static_cast<int>(outcome)));
  // The first free number of the series as the reader saw it before.
  std::int32_t n = 1;
  while (before.count(ToUpper(trimmed_base + qel::Decimal(n))) == 1) ++n;
  const std::string key = trimmed_base + qel::Decimal(n);
  const ReaderView after = CheckedView(context);
  CheckOthersKept(before, after, ToUpper(key), context);
  const auto it = after.find(ToUpper(key));
  QEL_FUZZ_CHECK(it != after.end() && it->second.value == trimmed_value,
                 context + ": " + Shown(key) + " reads " +
                     (it == after.end() ? std::string("nothing") : Shown(it->second.value)));
  QEL_FUZZ_CHECK(Query(key) == trimmed_value, context + ": a query of " + Shown(key));
  CheckNoLeftovers(context);
}

void DoCompact() {
  const ReaderView before = CheckedView("compact (before)");
  std::string name = kDatabank;
  const db::SetOutcome outcome = db::CompactDatabank(name).outcome;
  QEL_FUZZ_CHECK(outcome != db::SetOutcome::kFailed, "compact failed");
  const ReaderView after = CheckedView("compact");
  CheckOthersKept(before, after, "", "compact");
  // Compacted: only entry lines are left.
  const std::string bytes = FileBytes();
  for (const std::string& line : qel::fuzz::PlainLines(bytes)) {
    QEL_FUZZ_CHECK(!Trim(line).empty() && line.find('=') != std::string::npos,
                   "compact left the line " + Shown(line));
  }
  CheckNoLeftovers("compact");
}

// The text of an operation argument: 0x01 stands for LF.
std::string Unescaped(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\x01', '\n');
  return out;
}

void RunOperation(std::string_view line) {
  if (line.empty()) return;
  const char op = line[0];
  const std::string_view rest = line.size() > 2 ? line.substr(2) : std::string_view();
  const std::size_t eq = rest.find('=');
  const std::string before_eq = Unescaped(rest.substr(0, eq));
  const std::string after_eq =
      eq == std::string_view::npos ? std::string() : Unescaped(rest.substr(eq + 1));
  switch (op) {
    case 'q':
      DoQuery(Unescaped(rest));
      break;
    case 's':
      DoSet(before_eq, after_eq);
      break;
    case 'r':
      DoSet(Unescaped(rest), "");
      break;
    case 'a':
      DoAppend(before_eq, after_eq);
      break;
    case 'c':
      DoCompact();
      break;
    case 'l': {
      const std::size_t star = after_eq.rfind('*');
      if (star == std::string::npos || star == 0) break;
      const std::string unit = after_eq.substr(0, star);
      const long count = std::strtol(after_eq.c_str() + star + 1, nullptr, 10);
      if (count <= 0 || count > 100000) break;
      std::string value;
      while (value.size() < kMaxLong && static_cast<long>(value.size() / unit.size()) < count) {
        value += unit;
      }
      DoSet(before_eq, value);
      break;
    }
    default:
      break;
  }
}

// The operations run when the input names none: each kind of write on the keys found.
void RunDefaultOperations(std::string_view content) {
  std::vector<std::string> keys;
  for (const std::string& line : qel::fuzz::PlainLines(content)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && keys.size() < 4) keys.push_back(line.substr(0, eq));
  }
  while (keys.size() < 4) keys.push_back("Fuzz key " + std::to_string(keys.size()));
  for (const std::string& key : keys) DoQuery(key);
  DoSet(keys[0], "v");                       // shorter: in place (or appended)
  DoSet(keys[0], "v");                       // again: the write cache
  DoSet(keys[1], std::string(40, 'w'));      // wider: a rewrite
  DoSet(" " + ToUpper(keys[2]) + " ", "x");  // other case and blanks: the same key
  DoSet(keys[3], "");                        // a removal
  DoSet("Fuzz new", "1=2");                  // a new key, "=" in its value
  DoAppend("File", "qel://1/a");
  DoAppend("File", "qel://1/b");
  DoQuery("File1");
  DoCompact();
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& root = qel::fuzz::ScratchRoot();
  mkdir((root + "/PM").c_str(), 0755);
  mkdir((root + "/Temp").c_str(), 0755);
  setenv("QEL_DRIVE_C", root.c_str(), 1);
  setenv("QEL", "C:\\Temp", 1);
  unsetenv("TEMP");
  unsetenv("TMP");
  unsetenv("QEL_LOG");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kOps = "\n#ops\n";
  const std::size_t ops_at = input.find(kOps);
  const std::string_view content = input.substr(0, ops_at);

  // The store of a fresh process acting as the program in C:\PM.
  qel::testing::ScopedStore store(db::StoreOptions{.program_folder = "C:\\PM"});
  qel::fuzz::WriteHostFile(DataHost(), content);
  if (ops_at == std::string_view::npos) {
    RunDefaultOperations(content);
  } else {
    std::string_view ops = input.substr(ops_at + kOps.size());
    while (!ops.empty()) {
      const std::size_t end = ops.find('\n');
      RunOperation(ops.substr(0, end));
      if (end == std::string_view::npos) break;
      ops.remove_prefix(end + 1);
    }
  }
  unlink(DataHost().c_str());
  return 0;
}
