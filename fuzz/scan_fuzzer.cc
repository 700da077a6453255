// The window's scan (window::ScanApplications, without a window) on a STATUS databank whose
// bytes are the input, in a scratch drive: C:\PM is the program's folder (STATUS, the
// databank locator and the record databanks), C:\Apps holds two applications' folders, and
// drive Z: is a scratch folder too (not the host's root).
//
// After each scan: the scan wrote nothing outside the program's folder (the applications'
// folders, the root databank and the temporary folder are as they were); in the program's
// folder it made only the record databanks of plain application names; STATUS still reads as
// before (a read may tidy it, never change an entry); the databank locator names only
// applications; nothing crashed or hung. The scan's own lines on stderr are dropped unless
// QEL_FUZZ_VERBOSE is set (run a saved input with it to see them, and any sanitizer report
// from inside the scan).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "locator/locator.h"
#include "platform/environment.h"
#include "status/status.h"
#include "support/modules.h"
#include "usage_log/usage_log.h"
#include "window/status_fields.h"
#include "window/window.h"

namespace {

using qel::fuzz::Shown;
namespace fs_names = qel::fuzz;

constexpr const char* kRootDatabank =
    "Temporary path=C:\\TEMP\r\nSTATUS=C:\\PM\\STATUS\r\nProject "
    "databanks=C:\\PM\\Databank.loc\r\n";

std::string Root() { return qel::fuzz::ScratchRoot(); }

// Every file under a host folder with its bytes, for comparing before and after.
void Snapshot(const std::string& folder, const std::string& prefix,
              std::map<std::string, std::string>& out) {
  for (const std::string& name : fs_names::FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Snapshot(path, prefix + name + "/", out);
    } else {
      out[prefix + name] = fs_names::ReadHostFile(path);
    }
  }
}

std::map<std::string, std::string> Outside() {
  std::map<std::string, std::string> files;
  Snapshot(Root() + "/Apps", "Apps/", files);
  Snapshot(Root() + "/z", "z/", files);
  Snapshot(Root() + "/TEMP", "TEMP/", files);
  files["FileLoc"] = fs_names::ReadHostFile(Root() + "/FileLoc");
  return files;
}

// The application names the scan takes from STATUS, and whether each is plain.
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

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& root = Root();
  for (const char* folder : {"/PM", "/TEMP", "/Apps", "/Apps/A", "/Apps/B", "/z"}) {
    mkdir((root + folder).c_str(), 0755);
  }
  fs_names::WriteHostFile(root + "/Apps/A/A.EXE", "program A");
  fs_names::WriteHostFile(root + "/Apps/A/Manual.TXT", "manual");
  fs_names::WriteHostFile(root + "/Apps/B/B.EXE", "program B");
  fs_names::WriteHostFile(root + "/z/file", "z");
  fs_names::WriteHostFile(root + "/FileLoc", kRootDatabank);
  setenv("QEL_DRIVE_C", root.c_str(), 1);
  setenv("QEL_DRIVE_Z", (root + "/z").c_str(), 1);
  unsetenv("QEL");
  unsetenv("TEMP");
  unsetenv("TMP");
  unsetenv("QEL_LOG");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setup();
  const std::string status(reinterpret_cast<const char*>(data), size);
  const std::string pm = Root() + "/PM";
  for (const std::string& name : fs_names::FolderNames(pm)) fs_names::RemoveTree(pm + "/" + name);
  fs_names::WriteHostFile(pm + "/STATUS", status);

  // The modules of a fresh process acting as the program in C:\PM. The size guard would
  // start the repair program and wait for it: not here.
  qel::testing::ModuleOptions options;
  options.store.program_folder = "C:\\PM";
  options.usage_log.program_folder = "C:\\PM";
  options.registry.size_guard = false;
  options.locator.program_folder = "C:\\PM";
  qel::testing::TestModules modules(options);
  qel::locator::InitProgramDirectory();
  (void)qel::status::LocateStatusDatabank();  // from the root databank: C:\PM\STATUS

  const std::map<std::string, std::string> outside_before = Outside();
  const qel::fuzz::ReaderView status_before = qel::fuzz::PlainReaderView(status);
  {
    // The scan's lines on stderr ("skipped application ...") would fill the log; they are
    // kept only with QEL_FUZZ_VERBOSE set (to look at a saved input again).
    static const bool verbose = std::getenv("QEL_FUZZ_VERBOSE") != nullptr;
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int saved = verbose ? -1 : dup(2);
    if (saved >= 0) dup2(null_fd, 2);
    qel::window::ScanApplications();
    if (saved >= 0) {
      std::fflush(stderr);
      dup2(saved, 2);
      close(saved);
    }
  }

  QEL_FUZZ_CHECK(Outside() == outside_before, "the scan changed a file outside its folder");
  const std::string status_after = fs_names::ReadHostFile(pm + "/STATUS");
  QEL_FUZZ_CHECK(qel::fuzz::PlainReaderView(status_after) == status_before,
                 "the scan changed what STATUS reads: " + Shown(status_after));

  const std::set<std::string> names = PlainNames(status);
  for (const std::string& file : fs_names::FolderNames(pm)) {
    if (file == "STATUS" || file == "Databank.loc") continue;
    QEL_FUZZ_CHECK(names.count(qel::ToUpper(file)) == 1,
                   "the scan made " + Shown(file) + ", which no application is named");
  }
  for (const auto& [upper, entry] :
       qel::fuzz::PlainReaderView(fs_names::ReadHostFile(pm + "/Databank.loc"))) {
    if (upper == "INTERNAL FLAG" || upper == "TDS") continue;
    QEL_FUZZ_CHECK(names.count(upper) == 1,
                   "the locator names " + Shown(entry.key) + ", which is no application");
  }
  return 0;
}
