// The commands of qel-databank: each reads or writes through the process's store, and says
// what went wrong from the failure the store returns.
#include "tools/commands.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/drive_path.h"
#include "platform/files.h"
#include "tools/output.h"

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
    "Options (before COMMAND):\n"
    "  --dir DIR    the program folder that databank names resolve against: a drive path\n"
    "               (C:\\Apps\\PM) or a host path (/srv/pm, ./pm). Default: the value of\n"
    "               QEL_PROGRAM_DIR, else the folder that holds qel-databank.\n"
    "  -h, --help   this help; 'qel-databank help COMMAND' or 'COMMAND --help' for one command\n"
    "\n"
    "DATABANK is resolved as the programs resolve it: a name is relative to the program\n"
    "folder (Data, Data\\Files) unless it begins with a drive (C:\\FileLoc); a name that begins\n"
    "with \"/\", \"./\" or \"../\" is a host path and is turned into its drive path first.\n"
    "@STATUS is the STATUS registry's databank, wherever it is ('status --path' shows where).\n"
    "\n"
    "Keys match without regard to letter case. Keys and values lose their leading and trailing\n"
    "spaces (the store trims them); other blanks, \"=\" in values and non-ASCII bytes are kept\n"
    "as given. A key may not be empty or hold \"=\", CR or LF; a value may not be empty or\n"
    "hold CR or LF. Such arguments are refused and nothing is written.\n"
    "\n"
    "Exit status: 0 success; 1 databank, key, folder or STATUS databank not found; 2 usage\n"
    "error; 3 a write failed (read-only file, lock held by another writer, I/O error).\n"
    "\n"
    "Environment: QEL_DRIVE_C ... QEL_DRIVE_Z (host folder of a drive), QEL, TEMP, TMP (the\n"
    "temporary folder when C:\\FileLoc names none), QEL_LOG (databank, status, interface or\n"
    "all: the diagnostic logs to write), QEL_PROGRAM_DIR (as --dir).\n";

// ---- Arguments

// A key as the store will take it: refused (with the exit code of a usage error) when it is
// empty after trimming or holds "=" or a line break.
std::optional<int> RefuseKey(std::string_view what, std::string_view key) {
  if (HasLineBreak(key))
    return Fail(kUsage, std::string(what) + " " + Shown(key) + " holds a line break");
  if (key.find('=') != key.npos)
    return Fail(kUsage, std::string(what) + " " + Shown(key) + " holds \"=\"");
  if (Trim(key).empty()) return Fail(kUsage, std::string(what) + " is empty");
  return std::nullopt;
}

// A value for set and append: refused when it holds a line break, or when it is empty after
// trimming (the store would take an empty value as a removal; rm says so plainly).
std::optional<int> RefuseValue(std::string_view value) {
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
  return c.registry.StatusDatabankPath();
}

// Resolves the databank argument; on failure returns the exit code after its message.
std::optional<int> ResolveDatabank(Context& c, const std::string& arg, Databank& out) {
  if (HasLineBreak(arg)) return Fail(kUsage, "databank name " + Shown(arg) + " holds a line break");
  if (EqualsIgnoreCase(Trim(arg), kStatusName)) {
    out.name = RegistryStatusPath(c);
    out.path = out.name;
    return std::nullopt;
  }
  out.name = IsHostPath(arg) ? platform::DrivePathOf(arg) : arg;
  out.path = c.store.ResolvePath(Trim(out.name));
  if (out.path.empty()) {
    return Fail(kUsage,
                "databank name " + Shown(arg) + " names no file (empty, or ends in \"\\\")");
  }
  return std::nullopt;
}

// The complaint about a databank that could not be read. A STATUS that is not found in the
// program folder is most likely meant to be the registry's: the line says where that is.
int NotReadable(Context& c, const Databank& d, const Failure& failure) {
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
  const Status readable = c.store.Inspect(d.name);
  if (!readable) return NotReadable(c, d, readable.failure());
  return std::nullopt;
}

// ---- The commands

int RunGet(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("key", c[1])) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  const std::string key = Trim(c[1]);
  const std::string value = c.store.Query(d.name, key);
  if (value.empty()) return Fail(kNotFound, "key " + Shown(key) + " not found in " + Described(d));
  Out(value + "\n");
  return kOk;
}

int RunSet(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("key", c[1])) return *code;
  if (auto code = RefuseValue(c[2])) return *code;
  const db::WriteResult result = c.store.Set(d.name, c[1], c[2]);
  if (result.failed()) return WriteFailed(d, *result.failure);
  return kOk;
}

int RunRm(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("key", c[1])) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  const std::string key = Trim(c[1]);
  if (c.store.Query(d.name, key).empty()) {
    return Fail(kNotFound, "key " + Shown(key) + " not found in " + Described(d));
  }
  const db::WriteResult result = c.store.RemoveEntry(d.name, key);
  if (result.failed()) return WriteFailed(d, *result.failure);
  return kOk;
}

int RunList(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  const Result<std::vector<db::Entry>> entries = c.store.Entries(d.name);
  if (!entries) return NotReadable(c, d, entries.failure());
  std::string text;
  for (const db::Entry& e : *entries) text += e.key + "=" + e.value + "\n";
  Out(text);
  return kOk;
}

int RunLines(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  Out(Decimal(c.store.LineCount(d.name)) + "\n");
  return kOk;
}

int RunAppend(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RefuseKey("base key", c[1])) return *code;
  if (auto code = RefuseValue(c[2])) return *code;
  const db::WriteResult result = c.store.AppendSerial(d.name, c[1], c[2]);
  if (result.failed()) return WriteFailed(d, *result.failure);
  Out(result.key + "\n");
  return kOk;
}

int RunPath(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  Out(d.path + "\n");
  const platform::MappedPath mapped(d.path);
  if (!mapped.mapped()) {
    return Fail(kNotFound, "the drive of " + Shown(d.path) + " is not mapped to a host folder");
  }
  Out(mapped.host() + "\n");
  return kOk;
}

int RunEnsure(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  const Status ensured = c.store.Ensure(d.name);
  if (!ensured) return WriteFailed(d, ensured.failure());
  return kOk;
}

int RunCompact(Context& c) {
  Databank d;
  if (auto code = ResolveDatabank(c, c[0], d)) return *code;
  if (auto code = RequireReadable(c, d)) return *code;
  const db::WriteResult result = c.store.Compact(d.name);
  if (result.failed()) return WriteFailed(d, *result.failure);
  return kOk;
}

constexpr std::string_view kRunningSuffix = " running";

int RunStatus(Context& c) {
  const bool path_only = c.args.size() == 1 && c.args[0] == "--path";
  if (!c.args.empty() && !path_only) {
    return Fail(kUsage,
                "status takes no arguments but --path; usage: qel-databank [--dir DIR] "
                "status [--path]");
  }
  // Only reading here: an oversized STATUS is shown as it is, not handed to the repair
  // program with a wait of minutes ("compact" with STATUS's path shrinks it on demand). The
  // registry of the tool is made without its size guard.
  const std::string path = RegistryStatusPath(c);
  if (path_only) {
    // Where it is, whether it exists yet or not (the first registration creates it).
    Out(path + "\n" + platform::HostPathOf(path).value_or("") + "\n");
    if (!platform::HostPathOf(path)) {
      return Fail(kNotFound, "the drive of " + Shown(path) + " is not mapped to a host folder");
    }
    return kOk;
  }
  const Result<std::vector<db::Entry>> read =
      path.empty() ? Result<std::vector<db::Entry>>(Failure{FailureKind::kNotFound})
                   : c.store.Entries(path);
  if (!read) {
    return Fail(kNotFound, "STATUS databank " + Shown(path) + " (" +
                               platform::HostPathOf(path).value_or("drive not mapped") +
                               ") not found");
  }
  const std::vector<db::Entry>& entries = *read;
  std::map<std::string, std::string> by_key;  // upper-cased key -> value
  for (const db::Entry& e : entries) by_key.emplace(ToUpper(e.key), e.value);
  auto value_of = [&](const std::string& key) {
    const auto it = by_key.find(ToUpper(key));
    return it == by_key.end() ? std::string() : it->second;
  };

  std::vector<std::vector<std::string>> rows = {{"NAME", "RUNNING", "PATH", "LAST LOGIN"}};
  for (const db::Entry& e : entries) {
    if (e.key.size() <= kRunningSuffix.size()) continue;
    const std::string_view tail =
        std::string_view(e.key).substr(e.key.size() - kRunningSuffix.size());
    if (!EqualsIgnoreCase(tail, kRunningSuffix)) continue;
    const std::string name =
        Trim(std::string_view(e.key).substr(0, e.key.size() - kRunningSuffix.size()));
    if (name.empty()) continue;
    const bool running = status::MeansRunning(e.value);
    std::string login =
        Trim(value_of(name + " last login date") + " " + value_of(name + " last login time"));
    std::string run_path = value_of(name + " path");
    rows.push_back({name, running ? "Yes" : "No", run_path.empty() ? "-" : run_path,
                    login.empty() ? "-" : login});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string cell = row[i];
      if (i + 1 < row.size()) cell.resize(widths[i] + 2, ' ');
      line += cell;
    }
    text += line + "\n";
  }
  Out(text);
  return kOk;
}

int RunHelp(Context& c);

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"get", "DATABANK KEY", 2, "Print the value stored under KEY.",
       "Prints the value as readers see it (the first line of the key; leading and trailing\n"
       "spaces removed) and nothing else. Exit 1 when the databank or the key is not found.\n"
       "Like every reader of the family, a line holding KEY with an empty value is removed.\n",
       RunGet},
      {"set", "DATABANK KEY VALUE", 3, "Store VALUE under KEY.",
       "Appends a new key, overwrites the old value in place when the new one fits, or rewrites\n"
       "the file; a missing databank file is created (its folder must exist). Leading and\n"
       "trailing spaces of KEY and VALUE are dropped; everything else is stored as given. A\n"
       "value equal to the stored one apart from letter case is left as stored (no write).\n"
       "Writes take the databank's lock, so other programs may write at the same time.\n"
       "Exit 1 when the databank's folder is not found, 3 when the write fails.\n",
       RunSet},
      {"rm", "DATABANK KEY", 2, "Remove KEY (every line of it).",
       "Exit 1 when the databank or the key is not found, 3 when the write fails.\n", RunRm},
      {"list", "DATABANK", 1, "Print every entry as key=value, as readers see them.",
       "One line per key, in file order: the first line of each key, keys and values trimmed,\n"
       "entries with an empty value left out. Exit 1 when the databank is not found.\n",
       RunList},
      {"lines", "DATABANK", 1, "Print the number of lines of the databank file.",
       "Counts every line, blank ones included, except one final empty line. Exit 1 when the\n"
       "databank is not found.\n",
       RunLines},
      {"append", "DATABANK BASEKEY VALUE", 3,
       "Store VALUE under BASEKEY + the first free number; print that key.",
       "The entries BASEKEY1, BASEKEY2, ... form a list; the value goes under the first number\n"
       "whose entry is free (a gap is filled first). Prints the key used, for instance File3.\n"
       "Exit 1 when the databank's folder is not found, 3 when the write fails.\n",
       RunAppend},
      {"path", "DATABANK", 1, "Print the drive path and the host path DATABANK resolves to.",
       "Line 1: the drive path (C:\\Apps\\PM\\STATUS); line 2: the host file it maps to. The file\n"
       "need not exist. Exit 1 when the drive is not mapped to a host folder.\n",
       RunPath},
      {"ensure", "DATABANK", 1, "Create the databank when missing; add missing marker entries.",
       "A new databank holds \"INTERNAL FLAG = EXISTS!\" and \"TDS = <time> <date>\"; an existing\n"
       "one gets whichever of the two it lacks. Exit 1 when its folder is not found, 3 when\n"
       "the write fails.\n",
       RunEnsure},
      {"compact", "DATABANK", 1, "Drop what no reader sees, keeping every entry readers see.",
       "Removes blank lines, lines without a key, lines with an empty value, later lines of a\n"
       "key and the filling spaces around keys and values, under the databank's lock (what\n"
       "the repair program Redodo does to STATUS). Exit 1 when the databank is not found, 3\n"
       "when the write fails.\n",
       RunCompact},
      {"status", "[--path]", 0, "Show the applications recorded in the STATUS registry.",
       "One row per application that has a running entry: NAME, RUNNING (Yes or No), PATH and\n"
       "LAST LOGIN; \"-\" for what is not recorded. STATUS is located as the programs locate it\n"
       "(C:\\FileLoc key \"STATUS\", else STATUS in the temporary folder, and recorded there\n"
       "when it was not), but without the size guard: an oversized STATUS is shown as it is,\n"
       "not handed to Redodo ('compact @STATUS' shrinks it). Exit 1 when STATUS is not found.\n"
       "With --path: prints the drive path and the host path of the registry's STATUS\n"
       "databank instead, whether it exists yet or not. Any other command reaches it by the\n"
       "name @STATUS (qel-databank get @STATUS \"Project running\").\n",
       RunStatus},
      {"help", "[COMMAND]", 0, "Show this help, or the help of COMMAND.", "", RunHelp},
  };
  return commands;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string CommandUsage(const Command& c) {
  std::string usage = "qel-databank [--dir DIR] " + std::string(c.name);
  if (!c.synopsis.empty()) usage += " " + std::string(c.synopsis);
  return usage;
}

void PrintOverview() {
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
  Out(text);
}

void PrintCommandHelp(const Command& c) {
  Out("Usage: " + CommandUsage(c) + "\n\n" + std::string(c.summary) + "\n" +
      (c.details.empty() ? std::string() : "\n" + std::string(c.details)) +
      "\nSee 'qel-databank --help' for databank names, --dir and exit status.\n");
}

bool IsHostPath(std::string_view text) {
  return text.starts_with("/") || text.starts_with("./") || text.starts_with("../") ||
         text == "." || text == "..";
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

namespace {

int RunHelp(Context& c) {
  if (c.args.empty()) {
    PrintOverview();
    return kOk;
  }
  if (c.args.size() > 1) return Fail(kUsage, "help takes at most one command");
  const Command* command = FindCommand(c[0]);
  if (!command)
    return Fail(kUsage, "unknown command " + Shown(c[0]) + " (see 'qel-databank --help')");
  PrintCommandHelp(*command);
  return kOk;
}

}  // namespace
}  // namespace qel::tool
