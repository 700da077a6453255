// qel-databank: reads and fixes the family's databanks and shows the STATUS registry from the
// command line, on the very store and registry code the program runs.
//
// Output is made for scripts: a command prints its values on stdout and nothing else; every
// complaint is one line on stderr beginning with "qel-databank: ". Exit status:
//   0  success
//   1  a databank, key, folder or STATUS databank was not found
//   2  usage error (unknown command, wrong number of arguments, a key or value refused)
//   3  a write failed (read-only file, a lock held by another writer, I/O error)
//
// Start-up does only what the command needs: get and set never locate STATUS, and nothing
// reads a databank before the command runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "status/status.h"
#include "usage_log/usage_log.h"

namespace qel::tool {
namespace {

namespace db = qel::databank;

enum ExitCode : int { kOk = 0, kNotFound = 1, kUsage = 2, kWriteFailed = 3 };

constexpr std::string_view kProgram = "qel-databank";
// The environment variable naming the program folder when --dir is not given.
constexpr const char* kProgramDirVariable = "QEL_PROGRAM_DIR";

// ---- Output

void Out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A text as it appears inside a one-line message: quoted, with line breaks and other control
// bytes spelled out so that the message stays on one line.
std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 32 && c != '\t') {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Prints "qel-databank: message" on stderr and returns code.
int Fail(int code, const std::string& message) {
  const std::string line = std::string(kProgram) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return code;
}

// ---- Commands and their help

struct Args {
  std::vector<std::string> values;
  const std::string& operator[](std::size_t i) const { return values[i]; }
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the arguments, as in "DATABANK KEY VALUE"
  std::size_t arg_count;
  std::string_view summary;  // one line for the overview
  std::string_view details;  // the rest of the command's help
  int (*run)(const Args& args);
};

const std::vector<Command>& Commands();
const Command* FindCommand(std::string_view name);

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
    "DATABANK is resolved as the programs resolve it: a name without \":\" is relative to the\n"
    "program folder (STATUS, Data\\Files); a name with \":\" is a drive path (C:\\FileLoc); a\n"
    "name that begins with \"/\", \"./\" or \"../\" is a host path and is turned into its drive\n"
    "path first.\n"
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

// ---- Arguments

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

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

bool IsHostPath(std::string_view text) {
  return text.starts_with("/") || text.starts_with("./") || text.starts_with("../") ||
         text == "." || text == "..";
}

// A databank argument, resolved as the program resolves its names.
struct Databank {
  std::string name;  // the name handed to the store (a host path turned into its drive path)
  std::string path;  // the drive path it resolves to
};

// Resolves the databank argument; on failure returns the exit code after its message.
std::optional<int> ResolveDatabank(const std::string& arg, Databank& out) {
  if (HasLineBreak(arg)) return Fail(kUsage, "databank name " + Shown(arg) + " holds a line break");
  out.name = IsHostPath(arg) ? platform::DrivePathOf(arg) : arg;
  std::string name = out.name;
  out.path = db::ResolveDatabankPath(name);
  if (out.path.empty()) {
    return Fail(kUsage,
                "databank name " + Shown(arg) + " names no file (empty, or ends in \"\\\")");
  }
  return std::nullopt;
}

// The folder part of a drive path ("C:\Apps\PM" for "C:\Apps\PM\STATUS").
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  if (slash == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::string Described(const Databank& d) {
  return "databank " + Shown(d.name) + (d.name == d.path ? "" : " (" + d.path + ")");
}

// The message for a databank whose drive letter maps to no host folder; nullopt when it maps.
std::optional<std::string> UnmappedDrive(const Databank& d) {
  if (platform::HostPathOf(d.path)) return std::nullopt;
  const std::string drive =
      d.path.size() >= 2 && d.path[1] == ':' ? ToUpper(d.path.substr(0, 1)) : std::string("?");
  return "the drive " + drive + ": of " + Described(d) +
         " is not mapped to a host folder (set QEL_DRIVE_" + drive + ")";
}

// A databank that cannot be read: its drive is not mapped, a folder has its name, or there is
// nothing at all.
int DatabankNotFound(const Databank& d) {
  if (auto unmapped = UnmappedDrive(d)) return Fail(kNotFound, *unmapped);
  if (platform::DirectoryExists(d.path)) {
    return Fail(kNotFound, Described(d) + " is a folder, not a databank file");
  }
  if (platform::PathExists(d.path)) {
    return Fail(kNotFound, Described(d) +
                               " is not a regular file (a device, a pipe or a "
                               "broken link), not a databank file");
  }
  return Fail(kNotFound, Described(d) + " not found");
}

// The message for a write the store could not make: an unmapped drive or a missing folder
// counts as not found; a folder at the databank's name, a read-only file or one held by
// another writer are told apart by probing; otherwise the step that failed says why (a full
// disk, a folder that cannot be written, a swap file that cannot be removed).
int WriteFailed(const Databank& d) {
  const std::optional<platform::FileFailure> failure = platform::LastFileFailure();
  if (auto unmapped = UnmappedDrive(d)) return Fail(kNotFound, *unmapped);
  const std::string folder = FolderOf(d.path);
  if (!folder.empty() && !platform::DirectoryExists(folder)) {
    return Fail(kNotFound, "folder " + Shown(folder) + " of " + Described(d) + " not found");
  }
  if (platform::DirectoryExists(d.path)) {
    return Fail(kWriteFailed,
                "could not write " + Described(d) + ": it is a folder, not a databank file");
  }
  if (platform::PathExists(d.path) && !platform::FileExists(d.path)) {
    return Fail(kWriteFailed, "could not write " + Described(d) +
                                  ": it is not a regular file (a device, a pipe or a broken "
                                  "link), not a databank file");
  }
  std::string reason = "the write failed";
  if (platform::FileExists(d.path)) {
    platform::FileError error = platform::FileError::kNone;
    auto probe = platform::LockedFile::Open(d.path, platform::LockedFile::kExclusive, false, &error,
                                            std::chrono::milliseconds(0));
    switch (error) {
      case platform::FileError::kAccess:
        reason = "no write access (read-only file or folder)";
        break;
      case platform::FileError::kBusy:
        reason = "the file is locked by another writer";
        break;
      case platform::FileError::kIo:
        reason = "I/O error";
        break;
      default:
        reason = failure ? failure->Text()
                         : "the write failed (lock or swap file held by another writer, or no "
                           "access)";
        break;
    }
  } else {
    reason = failure ? failure->Text()
                     : "the file could not be created (no write access to its folder?)";
  }
  return Fail(kWriteFailed, "could not write " + Described(d) + ": " + reason);
}

// ---- The commands

int RunGet(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (auto code = RefuseKey("key", a[1])) return *code;
  if (!platform::FileExists(d.path)) return DatabankNotFound(d);
  std::string key = a[1];
  const std::string value = db::DatabankQuery(d.name, key);
  if (value.empty()) return Fail(kNotFound, "key " + Shown(key) + " not found in " + Described(d));
  Out(value + "\n");
  return kOk;
}

int RunSet(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (auto code = RefuseKey("key", a[1])) return *code;
  if (auto code = RefuseValue(a[2])) return *code;
  const db::SetOutcome outcome = db::DatabankSet(d.name, a[1], a[2]);
  if (outcome == db::SetOutcome::kFailed) return WriteFailed(d);
  return kOk;
}

int RunRm(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (auto code = RefuseKey("key", a[1])) return *code;
  if (!platform::FileExists(d.path)) return DatabankNotFound(d);
  std::string key = a[1];
  if (db::DatabankQuery(d.name, key).empty()) {
    return Fail(kNotFound, "key " + Shown(key) + " not found in " + Described(d));
  }
  if (db::RemoveEntry(d.name, key) == db::SetOutcome::kFailed) return WriteFailed(d);
  return kOk;
}

int RunList(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (!platform::FileExists(d.path)) return DatabankNotFound(d);
  std::string text;
  for (const db::Entry& e : db::DatabankEntries(d.name)) text += e.key + "=" + e.value + "\n";
  Out(text);
  return kOk;
}

int RunLines(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (!platform::FileExists(d.path)) return DatabankNotFound(d);
  Out(Decimal(db::LineCount(d.name)) + "\n");
  return kOk;
}

// The key the append used. The store's append scans for the first free number and writes
// under its own lock; the number scanned here beforehand is the one it takes unless another
// writer appended to the same series in between, so the entry is read back, and on a
// mismatch the series is followed up to its first gap to find the value.
std::optional<std::string> AppendedKey(const Databank& d, const std::string& base,
                                       std::int32_t expected, const std::string& value) {
  for (std::int32_t n = expected;; ++n) {
    const std::string key = base + Decimal(n);
    const std::string found = db::DatabankQuery(d.name, key);
    if (found == value) return key;
    if (found.empty()) return std::nullopt;
  }
}

int RunAppend(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (auto code = RefuseKey("base key", a[1])) return *code;
  if (auto code = RefuseValue(a[2])) return *code;
  std::string base = a[1];
  std::string value = a[2];
  const std::int32_t expected = db::NextFreeSerial(d.name, base);
  const db::SetOutcome outcome = db::AppendSerial(d.name, base, value);
  if (outcome == db::SetOutcome::kFailed) return WriteFailed(d);
  const std::optional<std::string> key = AppendedKey(d, base, expected, value);
  if (!key) {
    return Fail(kWriteFailed,
                "appended to " + Described(d) +
                    " but could not find the entry written (changed by another writer)");
  }
  Out(*key + "\n");
  return kOk;
}

int RunPath(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  Out(d.path + "\n");
  const std::optional<std::string> host = platform::HostPathOf(d.path);
  if (!host)
    return Fail(kNotFound, "the drive of " + Shown(d.path) + " is not mapped to a host folder");
  Out(*host + "\n");
  return kOk;
}

int RunEnsure(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  std::string name = d.name;
  db::EnsureDatabank(name);
  if (!platform::FileExists(d.path)) return WriteFailed(d);
  // The markers are written through the ordinary set operation, which says nothing when it
  // cannot write: read them back.
  if (db::DatabankQuery(d.name, "INTERNAL FLAG") != "EXISTS!" ||
      db::DatabankQuery(d.name, "TDS").empty()) {
    return WriteFailed(d);
  }
  return kOk;
}

int RunCompact(const Args& a) {
  Databank d;
  if (auto code = ResolveDatabank(a[0], d)) return *code;
  if (!platform::FileExists(d.path)) return DatabankNotFound(d);
  if (db::CompactDatabank(d.name) == db::SetOutcome::kFailed) return WriteFailed(d);
  return kOk;
}

constexpr std::string_view kRunningSuffix = " running";

int RunStatus(const Args&) {
  // Only reading here: an oversized STATUS is shown as it is, not handed to the repair
  // program with a wait of minutes ("compact" with STATUS's path shrinks it on demand).
  status::SizeGuardDisabled = true;
  status::LocateStatusDatabank();
  const std::string path = status::StatusDatabankPath();
  if (path.empty() || !platform::FileExists(path)) {
    return Fail(kNotFound, "STATUS databank " + Shown(path) + " not found");
  }
  const std::vector<db::Entry> entries = db::DatabankEntries(path);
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
    const bool running = ToUpper(Trim(e.value)) == "YES";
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

int RunHelp(const Args& a);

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
      {"status", "", 0, "Show the applications recorded in the STATUS registry.",
       "One row per application that has a running entry: NAME, RUNNING (Yes or No), PATH and\n"
       "LAST LOGIN; \"-\" for what is not recorded. STATUS is located as the programs locate it\n"
       "(C:\\FileLoc key \"STATUS\", else STATUS in the temporary folder), but without the\n"
       "size guard: an oversized STATUS is shown as it is, not handed to Redodo ('compact'\n"
       "shrinks it). Exit 1 when STATUS is not found.\n",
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

int RunHelp(const Args& a) {
  if (a.values.empty()) {
    PrintOverview();
    return kOk;
  }
  if (a.values.size() > 1) return Fail(kUsage, "help takes at most one command");
  const Command* c = FindCommand(a[0]);
  if (!c) return Fail(kUsage, "unknown command " + Shown(a[0]) + " (see 'qel-databank --help')");
  PrintCommandHelp(*c);
  return kOk;
}

// Makes databank names resolve against dir (a drive path or a host path) instead of the
// tool's own folder.
std::optional<int> UseProgramDirectory(const std::string& dir) {
  if (HasLineBreak(dir) || Trim(dir).empty()) {
    return Fail(kUsage, "program folder " + Shown(dir) + " is not a folder name");
  }
  std::string drive_dir = IsHostPath(dir) ? platform::DrivePathOf(dir) : Trim(dir);
  // The folder without a trailing separator, unless it is a drive root ("C:\").
  while (drive_dir.size() > 1 && (drive_dir.back() == '\\' || drive_dir.back() == '/') &&
         !(drive_dir.size() == 3 && drive_dir[1] == ':')) {
    drive_dir.pop_back();
  }
  if (!platform::DirectoryExists(drive_dir)) {
    return Fail(kNotFound, "program folder " + Shown(dir) + " not found");
  }
  platform::SetExecutableDirectory(drive_dir);
  return std::nullopt;
}

void SwitchLogsFromEnvironment() {
  db::DatabankIOLogging = platform::LogTopicEnabled("databank");
  status::StatusLogging = platform::LogTopicEnabled("status");
  usage_log::InterfaceLogging = platform::LogTopicEnabled("interface");
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  std::optional<std::string> dir;
  // Options come before the command, so that values beginning with "-" pass as values.
  while (i < args.size() && args[i].starts_with("-")) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      PrintOverview();
      return kOk;
    }
    if (option == "--dir") {
      if (i + 1 >= args.size()) return Fail(kUsage, "--dir needs a folder");
      dir = args[i + 1];
      i += 2;
    } else if (option.starts_with("--dir=")) {
      dir = option.substr(6);
      ++i;
    } else if (option == "--") {
      ++i;
      break;
    } else {
      return Fail(kUsage, "unknown option " + Shown(option) + " (see 'qel-databank --help')");
    }
  }
  if (i >= args.size()) return Fail(kUsage, "no command given (see 'qel-databank --help')");
  const Command* command = FindCommand(args[i]);
  if (!command) {
    return Fail(kUsage, "unknown command " + Shown(args[i]) + " (see 'qel-databank --help')");
  }
  Args rest{{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}};
  if (!rest.values.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    PrintCommandHelp(*command);
    return kOk;
  }
  if (command->run != RunHelp && rest.values.size() != command->arg_count) {
    return Fail(kUsage, std::string(command->name) + " takes " +
                            (command->arg_count == 0 ? std::string("no arguments")
                                                     : std::string(command->synopsis)) +
                            "; usage: " + CommandUsage(*command));
  }

  if (!dir) {
    const std::string from_env = platform::EnvironmentVariable(kProgramDirVariable);
    if (!from_env.empty()) dir = from_env;
  }
  if (dir) {
    if (auto code = UseProgramDirectory(*dir)) return *code;
  }
  SwitchLogsFromEnvironment();
  platform::ClearLastFileFailure();
  return command->run(rest);
}

}  // namespace
}  // namespace qel::tool

int main(int argc, char** argv) {
  const int code = qel::tool::Main(argc, argv);
  std::fflush(stdout);
  return code;
}
