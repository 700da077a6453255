// The program's start-up and scan (window::LoadWindow, without a window: registration with
// its size guard, the databank locator, the scan of STATUS), then a second scan, on a STATUS
// databank made of the input, in a scratch drive: drive C: and drive Z: are scratch folders
// (Z: is not the host's root), and the platform's program start and clock are fakes, so
// that a fuzzed STATUS never starts a real program and no wait takes real time.
//
// Input: the first byte chooses the setting, the rest is STATUS's bytes.
//   bits 0-1  the program's folder: C:\PM; C:\ (the drive root, beside the root databank);
//             C:\Apps\A (an application's own folder); C:\PM\Sub Dir
//   bits 2-3  what the folder holds already: nothing; a databank locator and record
//             databanks; damaged ones (binary locator, a record databank that is a folder,
//             one that is a FIFO, one without line ends); the same records in other case
//   bit 4     STATUS padded past the size guard's limit (the guard wants the repair program)
//   bit 5     "Redodo path" = C:\Apps\B\B.EXE appended (the repair program is installed)
// The application folders: C:\Apps\A, C:\Apps\a (names differing only in case), and
// C:\Apps\B with odd names (blanks around them, a backslash, a line feed), links to a file,
// to a folder, dangling and looping, a FIFO and a sub-folder.
//
// After each run: nothing outside the program's folder changed (the applications' folders,
// drive Z:, the temporary folder); the root databank gained no entry but the family's
// settings; in the program's folder the run made only record databanks of plain application
// names; STATUS reads as before apart from the keys of "Project"; the locator names only
// applications; no record databank records a file twice; the fake start ran at most once, only
// for the size guard, with the repair marker, and never for the harness's own program file.
// The scan's own lines on stderr are dropped unless QEL_FUZZ_VERBOSE is set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "fuzz_support.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_test_helper.h"
#include "status/status.h"
#include "support/modules.h"
#include "window/status_fields.h"
#include "window/window.h"

namespace {

namespace fz = qel::fuzz;
using fz::Shown;

std::string Root() { return fz::ScratchRoot(); }

struct Setting {
  std::string folder;      // the program's folder, a drive path without the trailing "\"
  std::string host;        // its host path
  int state = 0;           // what it holds already
  bool oversized = false;  // STATUS past the size guard's limit
  bool repair = false;     // the repair program installed
};

Setting SettingOf(std::uint8_t byte) {
  static const char* const kFolders[][2] = {{"C:\\PM", "/PM"},
                                            {"C:\\", ""},
                                            {"C:\\Apps\\A", "/Apps/A"},
                                            {"C:\\PM\\Sub Dir", "/PM/Sub Dir"}};
  Setting s;
  s.folder = kFolders[byte & 3][0];
  s.host = Root() + kFolders[byte & 3][1];
  s.state = (byte >> 2) & 3;
  s.oversized = (byte & 16) != 0;
  s.repair = (byte & 32) != 0;
  return s;
}

// The program folder's drive path with its trailing "\" (as the locator keeps it).
std::string WithSeparator(const std::string& folder) {
  return folder.back() == '\\' ? folder : folder + "\\";
}

bool IsFolder(const std::string& host) {
  struct stat st {};
  return lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every file under a host folder with its bytes (links and FIFOs as what they are, never
// followed or opened), leaving out the program's folder.
void Snapshot(const std::string& folder, const std::string& skip, const std::string& prefix,
              std::map<std::string, std::string>& out) {
  for (const std::string& name : fz::FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    if (path == skip) continue;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Snapshot(path, skip, prefix + name + "/", out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      out[prefix + name] = "link:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      out[prefix + name] = fz::ReadHostFile(path);
    } else {
      out[prefix + name] = "special";
    }
  }
}

// What lies outside the program's folder, the root databank aside (checked on its own).
std::map<std::string, std::string> Outside(const Setting& s) {
  std::map<std::string, std::string> files;
  for (const char* folder : {"/Apps", "/z", "/TEMP"}) {
    if (s.host != Root() + folder) Snapshot(Root() + folder, s.host, folder, files);
  }
  return files;
}

// The application names the scan takes from STATUS that are plain, in upper case.
std::set<std::string> PlainNames(const std::string& bytes) {
  std::set<std::string> names;
  qel::window::FieldReader fields(bytes);
  while (!fields.AtEnd()) {
    const std::string key = qel::databank::KeyOfLine(fields.Next());
    const std::size_t running = qel::FindIgnoreCase(key, "running");
    if (running == std::string::npos) continue;
    const std::string name = qel::Trim(std::string_view(key).substr(0, running));
    bool plain = !name.empty() && name != "." && name != "..";
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32 || byte == 127 || c == '\\' || c == '/' || c == ':') plain = false;
    }
    if (plain) names.insert(qel::ToUpper(name));
  }
  return names;
}

// The values of the "File" entries of every record databank in the program's folder.
std::map<std::string, std::multiset<std::string>> FileEntries(const Setting& s) {
  std::map<std::string, std::multiset<std::string>> entries;
  for (const std::string& name : fz::FolderNames(s.host)) {
    const std::string path = s.host + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string upper = qel::ToUpper(name);
    if (upper == "STATUS" || upper == "DATABANK.LOC" || upper == "FILELOC") continue;
    for (const std::string& line : fz::PlainLines(fz::ReadHostFile(path))) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (qel::ToUpper(qel::Trim(line.substr(0, eq))).rfind("FILE", 0) != 0) continue;
      entries[name].insert(qel::Trim(line.substr(eq + 1)));
    }
  }
  return entries;
}

void MakeFifo(const std::string& host) { mkfifo(host.c_str(), 0644); }

void SetupOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& root = Root();
  for (const char* folder :
       {"/PM", "/TEMP", "/Apps", "/Apps/A", "/Apps/a", "/Apps/B", "/Apps/B/sub", "/z", "/cwd"}) {
    mkdir((root + folder).c_str(), 0755);
  }
  fz::WriteHostFile(root + "/Apps/A/A.EXE", "program A");
  fz::WriteHostFile(root + "/Apps/A/Manual.TXT", "manual");
  fz::WriteHostFile(root + "/Apps/a/x", "x");
  fz::WriteHostFile(root + "/Apps/B/B.EXE", "program B");
  for (const char* odd :
       {"/Apps/B/report.txt ", "/Apps/B/ lead", "/Apps/B/back\\slash", "/Apps/B/line\nfeed"}) {
    fz::WriteHostFile(root + odd, "odd");
  }
  (void)symlink("B.EXE", (root + "/Apps/B/to file").c_str());
  (void)symlink("sub", (root + "/Apps/B/to folder").c_str());
  (void)symlink("nowhere", (root + "/Apps/B/dangling").c_str());
  (void)symlink("loop", (root + "/Apps/B/loop").c_str());
  MakeFifo(root + "/Apps/B/pipe");
  fz::WriteHostFile(root + "/z/file", "z");
  setenv("QEL_DRIVE_C", root.c_str(), 1);
  setenv("QEL_DRIVE_Z", (root + "/z").c_str(), 1);
  for (const char* name :
       {"QEL", "TEMP", "TMP", "QEL_LOG", "QEL_TRUSTED_USERS", qel::status::kRepairStartVariable}) {
    unsetenv(name);
  }
}

// Empties the program's folder (and the root databank when it lies there) and lays out what
// the setting says it holds.
void Prepare(const Setting& s, const std::string& status) {
  if (s.host == Root()) {
    // The drive's own folders stay; anything an earlier input left (a folder named A as
    // much as a file) goes.
    static const std::set<std::string> kDriveFolders = {"PM", "TEMP", "Apps", "z", "cwd"};
    for (const std::string& name : fz::FolderNames(s.host)) {
      if (kDriveFolders.count(name) == 0) fz::RemoveTree(s.host + "/" + name);
    }
  } else if (s.host == Root() + "/Apps/A") {
    for (const std::string& name : fz::FolderNames(s.host)) {
      if (name != "A.EXE" && name != "Manual.TXT") fz::RemoveTree(s.host + "/" + name);
    }
  } else {
    fz::RemoveTree(s.host);
    mkdir((Root() + "/PM").c_str(), 0755);
    mkdir(s.host.c_str(), 0755);
  }
  const std::string folder = WithSeparator(s.folder);
  fz::WriteHostFile(Root() + "/FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=" + folder +
                                             "STATUS\r\nProject databanks=" + folder +
                                             "Databank.loc\r\n");
  std::string bytes = status;
  if (s.repair) bytes += "\r\nRedodo path=C:\\Apps\\B\\B.EXE\r\n";
  if (s.oversized) {
    bytes += "\r\n";
    while (bytes.size() <= 30720) bytes += "Pad" + std::to_string(bytes.size()) + "=x\r\n";
  }
  fz::WriteHostFile(s.host + "/STATUS", bytes);

  const std::string records = "INTERNAL FLAG = EXISTS!\r\nTDS = 10:00:00 01-01-2024\r\n";
  switch (s.state) {
    case 1:
      fz::WriteHostFile(s.host + "/Databank.loc", "A=" + folder + "A\r\nB=" + folder + "B\r\n");
      fz::WriteHostFile(s.host + "/A", records + "File1=qel://7/C:\\Apps\\A\\A.EXE\r\n");
      fz::WriteHostFile(s.host + "/B", records + "File1=qel:///C:\\Apps\\B\\report.txt\r\n");
      break;
    case 2:
      fz::WriteHostFile(s.host + "/Databank.loc", std::string("\0\xff\r=\n\x01garbage", 13));
      mkdir((s.host + "/A").c_str(), 0755);
      MakeFifo(s.host + "/B");
      fz::WriteHostFile(s.host + "/Project", "File1=qel://7/C:\\PM\\x");
      break;
    case 3:
      fz::WriteHostFile(s.host + "/databank.LOC", "a=" + folder + "a\r\n");
      fz::WriteHostFile(s.host + "/a", records + "file1=QEL://7/c:\\apps\\a\\a.exe\r\n");
      break;
    default:
      break;
  }
}

// Runs code with stderr on /dev/null unless QEL_FUZZ_VERBOSE is set.
template <typename F>
void Quietly(F&& code) {
  static const bool verbose = std::getenv("QEL_FUZZ_VERBOSE") != nullptr;
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::fflush(stderr);
  const int saved = verbose ? -1 : dup(2);
  if (saved >= 0) dup2(null_fd, 2);
  code();
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
}

struct Start {
  std::string program;
  int window_style;
  std::vector<qel::platform::EnvironmentEntry> extra;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  SetupOnce();
  const fz::InFolder scratch(Root() + "/cwd");  // relative names land there
  const Setting s = SettingOf(data[0]);
  const std::string status(reinterpret_cast<const char*>(data) + 1, size - 1);
  Prepare(s, status);
  const std::string status_before = fz::ReadHostFile(s.host + "/STATUS");

  // The fakes: a clock that moves only when slept on, and a start that records.
  qel::platform::FakeClock clock;
  qel::platform::ScopedClock use_clock(clock);
  std::vector<Start> starts;
  qel::platform::SetProgramStarterForTesting(
      [&](const qel::platform::MappedPath& program, int window_style,
          const std::vector<qel::platform::EnvironmentEntry>& extra) {
        starts.push_back({program.drive(), window_style, extra});
        QEL_FUZZ_CHECK(!qel::platform::IsOwnProgramFile(program),
                       "the size guard started the program that runs it");
        return qel::Status();
      });

  // The modules of a fresh process acting as the program in the chosen folder.
  qel::testing::ModuleOptions options;
  options.store.program_folder = s.folder;
  options.usage_log.program_folder = s.folder;
  options.locator.program_folder = s.folder;
  options.registry.program_path = WithSeparator(s.folder) + "qel-project-manager.EXE";
  options.registry.ensure_running_limit = std::chrono::seconds(3);
  options.registry.repair_wait_limit = std::chrono::seconds(3);
  const std::map<std::string, std::string> outside_before = Outside(s);
  {
    qel::testing::TestModules modules(options);
    modules.store().Start();
    Quietly([] { qel::window::LoadWindow(); });
    Quietly([] { qel::window::ScanApplications(); });
  }
  qel::platform::SetProgramStarterForTesting(nullptr);

  QEL_FUZZ_CHECK(Outside(s) == outside_before, "the run changed a file outside its folder");
  for (const auto& [upper, entry] : fz::PlainReaderView(fz::ReadHostFile(Root() + "/FileLoc"))) {
    QEL_FUZZ_CHECK(upper == "TEMPORARY PATH" || upper == "STATUS" || upper == "PROJECT DATABANKS",
                   "the root databank gained " + Shown(entry.key));
  }
  auto others = [](fz::ReaderView view) {
    std::erase_if(view, [](const auto& e) { return e.first.rfind("PROJECT ", 0) == 0; });
    return view;
  };
  const std::string status_after = fz::ReadHostFile(s.host + "/STATUS");
  QEL_FUZZ_CHECK(
      others(fz::PlainReaderView(status_after)) == others(fz::PlainReaderView(status_before)),
      "the run changed what STATUS reads: " + Shown(status_after));

  // The scan reads STATUS after the program registered itself: an unclosed quote at the end
  // of the input runs on into the lines the registration appended, and what it holds then
  // counts as a line with a key.
  std::set<std::string> names = PlainNames(status_before);
  names.merge(PlainNames(status_after));
  names.insert("PROJECT");
  if (s.state == 1) names.insert({"A", "B"});
  if (s.state == 2) names.insert({"A", "B", "PROJECT"});
  if (s.state == 3) names.insert("A");
  for (const std::string& file : fz::FolderNames(s.host)) {
    if (IsFolder(s.host + "/" + file)) continue;
    const std::string upper = qel::ToUpper(file);
    if (upper == "STATUS" || upper == "DATABANK.LOC" || upper == "FILELOC") continue;
    if (s.host == Root() + "/Apps/A" && (file == "A.EXE" || file == "Manual.TXT")) continue;
    QEL_FUZZ_CHECK(names.count(upper) == 1,
                   "the run made " + Shown(file) + ", which no application is named");
  }
  const std::string locator = fz::ReadHostFile(s.host + "/Databank.loc");
  for (const auto& [upper, entry] : fz::PlainReaderView(locator)) {
    if (upper == "INTERNAL FLAG" || upper == "TDS") continue;
    QEL_FUZZ_CHECK(names.count(upper) == 1,
                   "the locator names " + Shown(entry.key) + ", which is no application");
  }
  // Files made during the first scan (record databanks in a listed folder) are new to the
  // second; a file already recorded is never recorded again.
  for (const auto& [databank, values] : FileEntries(s)) {
    std::map<std::string, int> seen;
    for (const std::string& value : values) {
      std::string path = value;
      if (qel::ToLower(path).rfind("qel://", 0) == 0) {
        const std::size_t slash = path.find('/', 6);
        path = slash == std::string::npos ? "" : path.substr(slash + 1);
      }
      QEL_FUZZ_CHECK(++seen[qel::ToUpper(path)] == 1,
                     databank + " records " + Shown(path) + " twice");
    }
  }

  QEL_FUZZ_CHECK(starts.size() <= 1, "more than one program was started");
  for (const Start& start : starts) {
    QEL_FUZZ_CHECK(status_before.size() > 30720, "a program was started for a small STATUS");
    QEL_FUZZ_CHECK(start.window_style == qel::status::kRedodoWindowStyle,
                   "a program was started in another window style");
    QEL_FUZZ_CHECK(
        start.extra.size() == 1 && start.extra[0].name == qel::status::kRepairStartVariable,
        "the repair program was started without its marker");
  }
  return 0;
}
