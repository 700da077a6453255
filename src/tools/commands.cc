// The commands of qel-databank: each reads or writes through the process's store, and says
// what went wrong from the failure the store returns.
#include "tools/commands.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/program_arguments.h"
#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "platform/drive_path.h"
#include "platform/files.h"
#include "platform/trust.h"
#include "tools/edit.h"
#include "tools/json.h"
#include "tools/output.h"
#include "tools/text_forms.h"

namespace qel::tool {
namespace {

namespace db = qel::databank;

constexpr std::string_view kOverview =
    "Usage: qel-databank [--dir DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Reads and writes the family's databanks (text files of key=value lines) with the same\n"
    "code as the family's programs, safe to run while they write, and shows the STATUS\n"
    "registry.\n"
    "\n"
    "Commands:\n";

constexpr std::string_view kOverviewTail =
    "\n"
    "Options (before COMMAND or among its arguments):\n"
    "  --dir DIR    the program folder that databank names resolve against: a drive path\n"
    "               (C:\\Apps\\PM) or a host path (/srv/pm, ./pm). Default: the value of\n"
    "               QEL_PROGRAM_DIR, else the folder that holds qel-databank.\n"
    "  --json       list and status: print a JSON document instead of text\n"
    "  --path       status: print where the registry's STATUS is instead of its table\n"
    "  -h, --help   this help; 'qel-databank help COMMAND' or 'COMMAND --help' for one command\n"
    "  --version    print the release\n"
    "  --           end of the options: every word after it is an argument (a value such as\n"
    "               -x needs it: qel-databank set Data k -- -x)\n"
    "\n"
    "DATABANK is resolved as the programs resolve it: a name is relative to the program\n"
    "folder (Data, Data\\Files) unless it begins with a drive (C:\\FileLoc); a name that begins\n"
    "with \"/\", \"./\" or \"../\" is a host path and is turned into its drive path first.\n"
    "@STATUS is the STATUS registry's databank, wherever it is ('status --path' shows where).\n"
    "\n"
    "Keys match without regard to letter case. Keys and values lose their leading and trailing\n"
    "spaces (the store trims them); other blanks, \"=\" in values and non-ASCII bytes are kept\n"
    "as given. A key may not be empty or hold \"=\", CR or LF; a value may not be empty or\n"
    "hold CR or LF. Such arguments are refused and nothing is written. On a terminal, list\n"
    "and status spell out control bytes (\\x1b); get prints values as they are.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  a databank, key, folder or the STATUS databank not found, or a databank that cannot\n"
    "     be read (no read access, larger than 1 GiB, not the memory to hold it)\n"
    "  2  usage error: unknown command or option, wrong arguments, a key or value refused\n"
    "  3  a write failed: read-only file or folder, a lock held by another writer, I/O error,\n"
    "     or the standard output refused the output (a full disk); also \"out of memory\"\n"
    "     anywhere else\n"
    "  4  edit: the databank changed while it was edited; nothing written, the edit kept\n"
    "  5  edit: the editor failed or the edited text was refused; nothing written, the edit\n"
    "     kept\n"
    "\n"
    "Environment: QEL_DRIVE_C ... QEL_DRIVE_Z (host folder of a drive), QEL, TEMP, TMP (the\n"
    "temporary folder when C:\\FileLoc names none), QEL_LOG (databank, status, interface or\n"
    "all: the diagnostic logs to write), QEL_PROGRAM_DIR (as --dir), VISUAL, EDITOR (the\n"
    "editor of edit), TMPDIR (where edit keeps its copy), QEL_TRUSTED_USERS (whom a shared\n"
    "family trusts).\n"
    "\n"
    "See qel-databank(1).\n";

// ---- Arguments

// A key as the store will take it: refused (with the exit code of a usage error) when it is
// empty after trimming or holds "=" or a line break.
std::optional<int> RefuseKey(std::string_view what, std::string_view key) {
  // Checks run in this order, so a key of "\n" is reported as holding a line break rather than as
  // empty, and " a=b " as holding "=". A nullopt means the key is accepted; callers return the
  // code only when one is set.
  if (HasLineBreak(key))
    return Fail(kUsage, std::string(what) + " " + Shown(key) + " holds a line break");
  // The "=" test runs on the untrimmed key, so an "=" anywhere, even among the spaces the store
  // would drop, refuses it.
  if (key.find('=') != key.npos)
    return Fail(kUsage, std::string(what) + " " + Shown(key) + " holds \"=\"");
  // A key of only blanks, such as "   ", trims to nothing and is refused with "key is empty" (or
  // "base key is empty" from append).
  if (Trim(key).empty()) return Fail(kUsage, std::string(what) + " is empty");
  return std::nullopt;
}

// A value for set and append: refused when it holds a line break, or when it is empty after
// trimming (the store would take an empty value as a removal; rm says so plainly).
std::optional<int> RefuseValue(std::string_view value) {
  // Unlike a key, a value may hold "=": only line breaks and blank-only values are refused.
  if (HasLineBreak(value)) return Fail(kUsage, "value " + Shown(value) + " holds a line break");
  if (Trim(value).empty()) return Fail(kUsage, "value is empty (use rm to remove a key)");
  return std::nullopt;
}

// The name that stands for the registry's STATUS databank, wherever it is.
constexpr std::string_view kStatusName = "@STATUS";

// The registry's STATUS databank, located as the programs locate it (which records it in
// C:\FileLoc when it is not recorded yet).
std::string RegistryStatusPath(Context& c) {
  (void)c.registry.LocateStatusDatabank();
  // The result of locating is discarded and the path is read afterwards; it may still be empty,
  // which RunStatus reports as "not located".
  return c.registry.StatusDatabankPath();
}

// Resolves the databank argument; on failure returns the exit code after its message.
std::optional<int> ResolveDatabank(Context& c, const std::string& arg, Databank& out) {
  // The line-break test comes before any resolving, so a broken name never reaches the store or
  // the registry.
  if (HasLineBreak(arg)) return Fail(kUsage, "databank name " + Shown(arg) + " holds a line break");
  // The match ignores letter case and surrounding blanks, so " @status " also names the registry's
  // databank; name and path both hold its drive path, which then addresses the store and shows in
  // messages.
  if (EqualsIgnoreCase(Trim(arg), kStatusName)) {
    out.name = RegistryStatusPath(c);
    out.path = out.name;
    return std::nullopt;
  }
  // The host-path test runs on the argument as given, while the store resolves the trimmed name; a
  // name that is not a host path is kept as typed in name for messages.
  out.name = IsHostPath(arg) ? platform::DrivePathOf(arg) : arg;
  out.path = c.store.ResolvePath(Trim(out.name));
  // An empty resolved path is a usage error (exit 2) rather than a missing file, since the name
  // itself can never name a file.
  if (out.path.empty()) {
    return Fail(kUsage,
                "databank name " + Shown(arg) + " names no file (empty, or ends in \"\\\")");
  }
  return std::nullopt;
}

// The complaint about a databank that could not be read. A STATUS that is not found in the
// program folder is most likely meant to be the registry's: the line says where that is.
int NotReadable(Context& c, const Databank& d, const Failure& failure) {
  // Only a not-found failure for a name equal to STATUS (case and outer blanks aside) gets the
  // hint. An unmapped drive shows "drive not mapped" in place of the host path. Every other
  // failure goes to ReadFailed unchanged.
  if (failure.kind == FailureKind::kNotFound && EqualsIgnoreCase(Trim(d.name), "STATUS")) {
    const std::string registry = RegistryStatusPath(c);
    return Fail(kNotFound, Described(d) + " not found; the STATUS registry's databank is " +
                               std::string(kStatusName) + " (" + registry + ", " +
                               platform::HostPathOf(registry).value_or("drive not mapped") + ")");
  }
  return ReadFailed(d, failure);
}

// A databank that must exist for the command to read it; the exit code after the complaint
// when it cannot be read.
std::optional<int> RequireReadable(Context& c, const Databank& d) {
  // Inspect checks the databank without the caller handling its entries; a false Status carries
  // the failure that NotReadable words.
  const Status readable = c.store.Inspect(d.name);
  if (!readable) return NotReadable(c, d, readable.failure());
  return std::nullopt;
}

// ---- The commands

// A query that met the key's first line with an empty value has removed the key's lines, as
// every reader of the family does: says so, or that the removal failed.
void TellTidying(Context& c, const Databank& d, const std::string& key) {
  // Every line of the reread file is scanned, not just the first, so any line of the key still
  // present counts as a failed removal. A reread that fails leaves left false.
  bool left = false;
  if (const Result<db::WholeContent> now = c.store.ReadWhole(d.name)) {
    for (const db::LineSpan& span : db::SplitLines(now->bytes)) {
      const db::LineParts parts = db::SplitLine(db::LineText(now->bytes, span));
      if (parts.has_equals && EqualsIgnoreCase(parts.key, key)) left = true;
    }
  }
  Note(left ? "key " + Shown(key) + " of " + Described(d) +
                  " holds an empty value, which readers take as no value; removing its line "
                  "failed"
            : "removed the lines of key " + Shown(key) + " from " + Described(d) +
                  ": the key held an empty value, which every reader of the family takes as no "
                  "value and removes");
}

// The table declares two arguments for get: c[0] is the databank and c[1] the key. Resolving, key
// checks and the readability check all come before the query, so their exit codes win over a
// not-found key.
int RunGet(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("key", c[1])) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  // The trimmed key is both the one queried and the one shown in messages, matching the key the
  // store holds after its own trimming.
  const std::string key = Trim(c[1]);
  const std::string value = c.store.Query(d.name, key);
  // A read refused (or failed) is said as such, never as a missing key.
  if (value.empty() && c.store.read_failure()) return ReadFailed(d, *c.store.read_failure());
  // Here the value is empty and no read failed: the key is missing, or its first line held an
  // empty value that the query removed.
  if (value.empty()) {
    // The store notes the steps of every write; a query writes only to tidy an empty value.
    if (!c.store.method_note().empty()) TellTidying(c, d, key);
    return Fail(kNotFound, "key " + Shown(key) + " not found in " + Described(d));
  }
  // Print's result is the exit code, so output that standard output refuses becomes the command's
  // failure.
  return Print(value + "\n");
}

// No readability check here: set creates a missing databank file. Key and value go to the store
// untrimmed, and the store does its own trimming.
int RunSet(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("key", c[1])) return *code;
  if (auto code = RefuseValue(c[2])) return *code;
  const db::WriteResult result = c.store.Set(d.name, c[1], c[2]);
  if (result.failed()) return WriteFailed(d, *result.failure);
  // Example: the store holds "Yes" and set is given " yes ". The trimmed "yes" differs byte-wise,
  // so the note is printed; given "Yes", nothing is said. A failed Entries read yields no entries,
  // and so no note.
  if (result == db::SetOutcome::kUnchanged) {
    // The family counts a value equal apart from letter case as stored and writes nothing;
    // a person who typed another case would otherwise see no change and no word.
    const std::string value = Trim(c[2]);
    const Result<std::vector<db::Entry>> entries = c.store.Entries(d.name);
    for (const db::Entry& e : entries ? *entries : std::vector<db::Entry>{}) {
      if (!EqualsIgnoreCase(e.key, result.key)) continue;
      if (e.value != value) {
        Note("unchanged: key " + Shown(result.key) + " of " + Described(d) + " already holds " +
             Shown(e.value) +
             ", which the family takes as the same value (letter case aside); nothing written");
      }
      // Only the first entry of the key is compared, the one readers see.
      break;
    }
  }
  return kOk;
}

// The key is queried before removal so a missing key exits with not found instead of a write that
// changes nothing. A key whose first line holds an empty value also counts as missing, since the
// query returns it empty.
int RunRm(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("key", c[1])) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  const std::string key = Trim(c[1]);
  if (c.store.Query(d.name, key).empty()) {
    if (c.store.read_failure()) return ReadFailed(d, *c.store.read_failure());
    return Fail(kNotFound, "key " + Shown(key) + " not found in " + Described(d));
  }
  const db::WriteResult result = c.store.RemoveEntry(d.name, key);
  if (result.failed()) return WriteFailed(d, *result.failure);
  return kOk;
}

// No separate readability check: an Entries failure goes through NotReadable, so a missing STATUS
// in the program folder still gets the @STATUS hint. JSON output names the databank by its
// resolved path.
int RunList(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  const Result<std::vector<db::Entry>> entries = c.store.Entries(d.name);
  if (!entries) return NotReadable(c, d, entries.failure());
  if (c.json) return Print(EntriesJson(d.path, *entries, c.terminal));
  std::string text;
  for (const db::Entry& e : *entries) {
    const std::string line = e.key + "=" + e.value;
    // TerminalText is applied to the whole joined line on a terminal only; to a file or pipe the
    // bytes pass unchanged.
    text += (c.terminal ? TerminalText(line) : line) + "\n";
  }
  return Print(text);
}

int RunLines(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  return Print(Decimal(c.store.LineCount(d.name)) + "\n");
}

// The databank need not exist, as for set. The store picks the number and result.key is the full
// key it used, for instance File3, printed for scripts to reuse.
int RunAppend(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("base key", c[1])) return *code;
  if (auto code = RefuseValue(c[2])) return *code;
  const db::WriteResult result = c.store.AppendSerial(d.name, c[1], c[2]);
  if (result.failed()) return WriteFailed(d, *result.failure);
  return Print(result.key + "\n");
}

// The resolved file need not exist; only the drive mapping matters. When the drive is not mapped,
// the drive path is still printed and the command then exits with not found. If that print fails,
// its code is returned instead.
int RunPath(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  const platform::MappedPath mapped(d.path);
  if (!mapped.mapped()) {
    if (const int code = Print(d.path + "\n")) return code;
    return Fail(kNotFound, "the drive of " + Shown(d.path) + " is not mapped to a host folder");
  }
  return Print(d.path + "\n" + mapped.host() + "\n");
}

// Like set, ensure may create the file, so there is no readability check and every failure is
// reported as a write failure.
int RunEnsure(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  const Status ensured = c.store.Ensure(d.name);
  if (!ensured) return WriteFailed(d, ensured.failure());
  return kOk;
}

// Readability is checked first, so a missing databank exits with not found (1) rather than as a
// failed write (3).
int RunCompact(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  const db::WriteResult result = c.store.Compact(d.name);
  if (result.failed()) return WriteFailed(d, *result.failure);
  return kOk;
}

// The readability check gives edit the same not-found message and exit code as the other commands
// before any copy is made.
int RunEditCommand(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  return RunEdit(c.store, d);
}

// The leading blank is part of the suffix: "Project running" yields "Project", while a key
// "Projectrunning" does not match.
constexpr std::string_view kRunningSuffix = " running";

int RunStatus(Context& c) {
  // Only reading here: an oversized STATUS is shown as it is, not handed to the repair
  // program with a wait of minutes ("compact" with STATUS's path shrinks it on demand). The
  // registry of the tool is made without its size guard.
  const std::string path = RegistryStatusPath(c);
  // With --path nothing is read: the path is printed even when STATUS does not exist yet. Only an
  // unmapped drive fails.
  if (c.path) {
    // Where it is, whether it exists yet or not (the first registration creates it).
    const std::optional<std::string> host = platform::HostPathOf(path);
    if (!host) {
      return Fail(kNotFound, "the drive of " + Shown(path) + " is not mapped to a host folder");
    }
    return Print(path + "\n" + *host + "\n");
  }
  // An empty path means the registry located no STATUS; a not-found failure is made up so the
  // store is never asked to read an empty name.
  const Result<std::vector<db::Entry>> read =
      path.empty() ? Result<std::vector<db::Entry>>(Failure{FailureKind::kNotFound})
                   : c.store.Entries(path);
  if (!read) {
    return Fail(kNotFound,
                "STATUS databank " +
                    (path.empty() ? std::string("not located")
                                  : Shown(path) + " (" + DriveAndHost(path) + ") not found"));
  }
  // Shown all the same (reading starts nothing), but the programs start nothing it names.
  if (const Status trusted = platform::CheckTrusted(c.store.ResolvePath(path));
      !trusted && trusted.kind() == FailureKind::kInvalid) {
    (void)Fail(kOk,
               "warning: the STATUS databank is not trusted, so the programs start none "
               "of its applications: " +
                   trusted.failure().Text());
  }
  const std::vector<Application> applications = ApplicationsOf(*read);
  if (c.json) return Print(ApplicationsJson(path, applications, c.terminal));

  // The header is a row like the others, so its words count toward the column widths.
  std::vector<std::vector<std::string>> rows = {{"NAME", "RUNNING", "PATH", "LAST LOGIN"}};
  for (const Application& a : applications) {
    rows.push_back({a.name, a.running ? "Yes" : "No", a.path.empty() ? "-" : a.path,
                    a.last_login.empty() ? "-" : a.last_login});
  }
  // Control bytes are spelled out before widths are measured, so padding fits the text as printed.
  if (c.terminal) {
    for (auto& row : rows) {
      for (std::string& cell : row) cell = TerminalText(cell);
    }
  }
  // Widths are byte counts: non-ASCII bytes in a cell may pad the column unevenly on screen.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell = row[i];
      // Every column but the last is padded to its width plus two blanks, so lines carry no
      // trailing spaces. Example: if the widest NAME is "Project" (7), "NAME" becomes "NAME" plus
      // five blanks (9 bytes).
      if (i + 1 < row.size()) cell.resize(widths[i] + 2, ' ');
      line += cell;
    }
    text += line + "\n";
  }
  return Print(text);
}

}  // namespace

// Built once, on first use, as a function-local static, so FindCommand's pointers into it stay
// valid for the whole run. The order here is the order of the overview's table. help has no run
// function: RunHelp takes the raw argument list instead of a Context.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"get", "DATABANK KEY", 2, false, "Print the value stored under KEY.",
       "Prints the value as readers see it (the first line of the key; leading and trailing\n"
       "spaces removed), as its bytes are, and nothing else. Exit 1 when the databank or the\n"
       "key is not found. Like every reader of the family, a line holding KEY with an empty\n"
       "value is removed; get says so on stderr.\n",
       RunGet},
      {"set", "DATABANK KEY VALUE", 3, false, "Store VALUE under KEY.",
       "Appends a new key, overwrites the old value in place when the new one fits, or rewrites\n"
       "the file; a missing databank file is created (its folder must exist). Leading and\n"
       "trailing spaces of KEY and VALUE are dropped; everything else is stored as given. A\n"
       "value equal to the stored one apart from letter case counts as stored: nothing is\n"
       "written, and set says so on stderr (\"unchanged: ...\"). Writes take the databank's\n"
       "lock, so other programs may write at the same time. A VALUE that begins with \"-\"\n"
       "follows \"--\". Exit 1 when the databank's folder is not found, 3 when the write fails.\n",
       RunSet},
      {"rm", "DATABANK KEY", 2, false, "Remove KEY (every line of it).",
       "Exit 1 when the databank or the key is not found, 3 when the write fails.\n", RunRm},
      {"list", "DATABANK", 1, true, "Print every entry as key=value, as readers see them.",
       "One line per key, in file order: the first line of each key, keys and values trimmed,\n"
       "entries with an empty value left out. On a terminal, control bytes are spelled out\n"
       "(\\x1b); to a file or a pipe they pass as they are. With --json, one JSON object:\n"
       "{\"databank\": DRIVE PATH, \"entries\": [{\"key\": KEY, \"value\": VALUE}, ...]}, where\n"
       "bytes that are not UTF-8 stand as the characters U+EF80..U+EFFF (U+EF00 + the byte;\n"
       "see qel-databank(1)). Exit 1 when the databank is not found.\n",
       RunList},
      {"lines", "DATABANK", 1, false, "Print the number of lines of the databank file.",
       "Counts every line, blank ones included, except one final empty line. Exit 1 when the\n"
       "databank is not found.\n",
       RunLines},
      {"append", "DATABANK BASEKEY VALUE", 3, false,
       "Store VALUE under BASEKEY + the first free number; print that key.",
       "The entries BASEKEY1, BASEKEY2, ... form a list; the value goes under the first number\n"
       "whose entry is free (a gap is filled first). Prints the key used, for instance File3.\n"
       "Exit 1 when the databank's folder is not found, 3 when the write fails.\n",
       RunAppend},
      {"path", "DATABANK", 1, false, "Print the drive path and the host path DATABANK resolves to.",
       "Line 1: the drive path (C:\\Apps\\PM\\STATUS); line 2: the host file it maps to. The file\n"
       "need not exist. Exit 1 when the drive is not mapped to a host folder.\n",
       RunPath},
      {"ensure", "DATABANK", 1, false,
       "Create the databank when missing; add missing marker entries.",
       "A new databank holds \"INTERNAL FLAG = EXISTS!\" and \"TDS = <time> <date>\"; an existing\n"
       "one gets whichever of the two it lacks. Exit 1 when its folder is not found, 3 when\n"
       "the write fails.\n",
       RunEnsure},
      {"compact", "DATABANK", 1, false,
       "Drop what no reader sees, keeping every entry readers see.",
       "Removes blank lines, lines without a key, lines with an empty value, later lines of a\n"
       "key and the filling spaces around keys and values, under the databank's lock (what\n"
       "the repair program Redodo does to STATUS). Exit 1 when the databank is not found, 3\n"
       "when the write fails.\n",
       RunCompact},
      {"edit", "DATABANK", 1, false, "Edit the databank in a text editor, safely.",
       "Copies the databank to a private file in the temporary folder (TMPDIR, else /tmp) and\n"
       "opens it in $VISUAL, else $EDITOR, else vi: that one program, with the file as its\n"
       "argument (no shell; the variable names the program alone). When the editor ends\n"
       "with status 0, a changed copy is written back under the databank's lock, with the\n"
       "swap file and an atomic replacement, but only when the databank is still as it was\n"
       "copied (same stamp and bytes): readers see the old or the new content. Line ends are\n"
       "written as CR LF; lines are kept as written, and other bytes as they are.\n"
       "  Unchanged copy: nothing written (exit 0).\n"
       "  The databank changed meanwhile: nothing written; the copy is kept, its path and the\n"
       "  lines that differ are shown (exit 4).\n"
       "  The editor could not start or ended with a non-zero status, or the edit holds a NUL\n"
       "  byte: nothing written; a changed copy is kept and its path shown (exit 5).\n"
       "Exit 1 when the databank is not found, 3 when the write fails (the copy is kept).\n",
       RunEditCommand},
      {"status", "[--path]", 0, true, "Show the applications recorded in the STATUS registry.",
       "One row per application that has a running entry: NAME, RUNNING (Yes or No), PATH and\n"
       "LAST LOGIN; \"-\" for what is not recorded. STATUS is located as the programs locate it\n"
       "(C:\\FileLoc key \"STATUS\", else STATUS in the temporary folder) and, as every program\n"
       "of the family does when it first locates STATUS, its path is recorded in C:\\FileLoc\n"
       "when missing there. There is no size guard: an oversized STATUS is shown as it is,\n"
       "not handed to Redodo ('compact @STATUS' shrinks it). A STATUS that another user could\n"
       "change is shown too, with a warning on stderr: the programs start nothing it names\n"
       "(see QEL_TRUSTED_USERS). On a terminal, control bytes are spelled out. With --json, one\n"
       "JSON object: {\"status\": DRIVE PATH, \"applications\": [{\"name\": NAME, \"running\":\n"
       "true|false, \"path\": PATH|null, \"last_login\": \"MM-DD-YYYY HH:MM:SS\"|null}, ...]},\n"
       "texts encoded as for list --json. Exit 1 when STATUS is not found.\n"
       "With --path: prints the drive path and the host path of the registry's STATUS\n"
       "databank instead, whether it exists yet or not. Any other command reaches it by the\n"
       "name @STATUS (qel-databank get @STATUS \"Project running\").\n",
       RunStatus},
      {"help", "[COMMAND]", 0, false, "Show this help, or the help of COMMAND.", "", nullptr},
  };
  return commands;
}

// Names match exactly, letter case included: "GET" finds nothing and yields nullptr.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Example: list gives "qel-databank [--dir DIR] list [--json] DATABANK", and status gives
// "qel-databank [--dir DIR] status [--json] [--path]".
std::string CommandUsage(const Command& c) {
  std::string usage = "qel-databank [--dir DIR] " + std::string(c.name);
  if (c.takes_json) usage += " [--json]";
  if (!c.synopsis.empty()) usage += " " + std::string(c.synopsis);
  return usage;
}

// The first pass finds the widest "name synopsis" head so the summaries line up. "append DATABANK
// BASEKEY VALUE" is 6 + 1 + 22 = 29 bytes, so every head is padded to 29 and followed by two
// blanks and its summary.
std::string OverviewText() {
  std::string text(kOverview);
  std::size_t width = 0;
  for (const Command& c : Commands()) {
    width = std::max(width, c.name.size() + 1 + c.synopsis.size());
  }
  for (const Command& c : Commands()) {
    std::string head = std::string(c.name);
    if (!c.synopsis.empty()) head += " " + std::string(c.synopsis);
    head.resize(width, ' ');
    text += "  " + head + "  " + std::string(c.summary) + "\n";
  }
  text += kOverviewTail;
  return text;
}

// A command with empty details, such as help, gets no extra blank line: summary and the closing
// pointer to --help follow each other.
std::string CommandHelpText(const Command& c) {
  return "Usage: " + CommandUsage(c) + "\n\n" + std::string(c.summary) + "\n" +
         (c.details.empty() ? std::string() : "\n" + std::string(c.details)) +
         "\nSee 'qel-databank --help' for databank names, --dir and exit status.\n";
}

// Only these prefixes or the exact names "." and ".." count: ".x", "..x" and "C:\x" are left as
// drive-relative names, and so is a name with a leading blank.
bool IsHostPath(std::string_view text) {
  return text.starts_with("/") || text.starts_with("./") || text.starts_with("../") ||
         text == "." || text == "..";
}

// Either CR or LF counts, so a CR alone is refused as well.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// The first pass indexes every entry by upper-cased key; emplace keeps the first value when two
// keys differ only in case. The second pass finds the "<name> running" entries in file order and
// looks up each one's companion keys through value_of.
std::vector<Application> ApplicationsOf(const std::vector<db::Entry>& entries) {
  std::map<std::string, std::string> by_key;  // upper-cased key -> value
  for (const db::Entry& e : entries) by_key.emplace(ToUpper(e.key), e.value);
  auto value_of = [&](const std::string& key) {
    const auto it = by_key.find(ToUpper(key));
    return it == by_key.end() ? std::string() : it->second;
  };
  std::vector<Application> applications;
  for (const db::Entry& e : entries) {
    // The key must be longer than the suffix, so a key that is just "running" with its blank is
    // skipped, as is one whose name part trims to nothing.
    if (e.key.size() <= kRunningSuffix.size()) continue;
    const std::string_view tail =
        std::string_view(e.key).substr(e.key.size() - kRunningSuffix.size());
    if (!EqualsIgnoreCase(tail, kRunningSuffix)) continue;
    const std::string name =
        Trim(std::string_view(e.key).substr(0, e.key.size() - kRunningSuffix.size()));
    if (name.empty()) continue;
    Application a;
    a.name = name;
    a.running = status::MeansRunning(e.value);
    a.path = value_of(name + " path");
    // Date and time are joined by a blank, then trimmed. Both missing gives "" (shown as "-");
    // only one present gives that one alone, without a stray blank.
    a.last_login =
        Trim(value_of(name + " last login date") + " " + value_of(name + " last login time"));
    applications.push_back(std::move(a));
  }
  return applications;
}

// No argument prints the overview; two or more, or an unknown name, are usage errors (exit 2).
int RunHelp(const std::vector<std::string>& args) {
  if (args.empty()) return Print(OverviewText());
  if (args.size() > 1) return Fail(kUsage, "help takes at most one command");
  const Command* command = FindCommand(args[0]);
  if (!command)
    return Fail(kUsage, "unknown command " + Shown(args[0]) + " (see 'qel-databank --help')");
  return Print(CommandHelpText(*command));
}

}  // namespace qel::tool
