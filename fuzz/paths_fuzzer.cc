// Drive paths and the environment values that become folders: the parse of a drive path, its
// host path and back, the letter-case lookup, and how QEL, TEMP, TMP and the root
// databank's "Temporary path" become the family's temporary folder.
//
// Input: up to five texts separated by LF: a drive path; the values of QEL, TEMP and TMP
// (each set when the text is not empty); the root databank's "Temporary path" (written as
// it stands). Drive C: and drive Z: are scratch folders; C: holds folders and files whose
// names differ only in letter case; the current folder is a scratch folder too.
//
// Checked: the parse is stable (parsing its own spelling gives the same parse) and holds no
// empty, ".", ".." or separator-holding component; a path on C: maps below C:'s folder
// (".." never climbs above a drive's root), a path on an unmapped drive maps to nothing, and
// one holding a NUL maps to nothing; the host path maps back to a drive path that names it
// again, with the same components letter case aside; an exact spelling that exists wins
// the letter-case lookup; every temporary folder the store takes is one it can map, within
// the scratch folders, and it is the one that the root databank names afterwards when it
// names one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/store.h"
#include "fuzz_support.h"
#include "platform/drive_path.h"

namespace {

namespace fz = qel::fuzz;
using fz::Shown;
using qel::platform::ParsedDrivePath;

std::string Root() { return fz::ScratchRoot(); }

void SetupOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& root = Root();
  for (const char* folder : {"/c", "/c/Apps", "/c/apps", "/c/APPS", "/c/Apps/PM", "/c/TEMP",
                             "/c/Mixed Case", "/z", "/cwd"}) {
    mkdir((root + folder).c_str(), 0755);
  }
  fz::WriteHostFile(root + "/c/Apps/PM/Data", "x=1\r\n");
  fz::WriteHostFile(root + "/c/Apps/PM/DATA", "x=2\r\n");
  fz::WriteHostFile(root + "/c/Mixed Case/File.TXT", "f");
  fz::WriteHostFile(root + "/c/file.txt", "f");
  setenv("QEL_DRIVE_C", (root + "/c").c_str(), 1);
  setenv("QEL_DRIVE_Z", (root + "/z").c_str(), 1);
  unsetenv("QEL_LOG");
}

std::string Spelled(const ParsedDrivePath& p) {
  std::string text;
  if (p.drive != 0) text += std::string(1, p.drive) + ":";
  if (p.rooted) text += "\\";
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    if (i > 0) text += "\\";
    text += p.parts[i];
  }
  return text;
}

bool Under(const std::string& host, const std::string& folder) {
  return host == folder || host.rfind(folder + "/", 0) == 0;
}

bool SameIgnoringCase(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!qel::EqualsIgnoreCase(a[i], b[i])) return false;
  }
  return true;
}

void CheckDrivePath(const std::string& path) {
  const ParsedDrivePath parsed = qel::platform::ParseDrivePath(path);
  for (const std::string& part : parsed.parts) {
    QEL_FUZZ_CHECK(!part.empty() && part != "." && part != ".." &&
                       part.find_first_of("\\/") == std::string::npos,
                   "the parse of " + Shown(path) + " holds the component " + Shown(part));
  }
  if (parsed.drive != 0 && parsed.rooted) {
    const ParsedDrivePath again = qel::platform::ParseDrivePath(Spelled(parsed));
    QEL_FUZZ_CHECK(again.drive == parsed.drive && again.rooted && again.parts == parsed.parts,
                   "the parse of " + Shown(path) + " is not stable");
  }

  const std::optional<std::string> host = qel::platform::HostPathOf(path);
  if (path.find('\0') != std::string::npos) {
    QEL_FUZZ_CHECK(!host, "a path holding a NUL maps to " + Shown(host.value_or("")));
    return;
  }
  if (parsed.drive != 0 && parsed.drive != 'C' && parsed.drive != 'Z') {
    QEL_FUZZ_CHECK(!host, "a path on an unmapped drive maps to " + Shown(host.value_or("")));
    return;
  }
  if (parsed.drive == 0 || !host) return;
  const std::string drive_root = Root() + (parsed.drive == 'C' ? "/c" : "/z");
  QEL_FUZZ_CHECK(Under(*host, drive_root),
                 Shown(path) + " maps outside its drive: " + Shown(*host));

  // And back: the drive path of the host path names the same components, letter case aside,
  // and maps to the same host path again.
  const std::string back = qel::platform::DrivePathOf(*host);
  const ParsedDrivePath reparsed = qel::platform::ParseDrivePath(back);
  QEL_FUZZ_CHECK(reparsed.drive == parsed.drive && SameIgnoringCase(reparsed.parts, parsed.parts),
                 Shown(path) + " comes back as " + Shown(back));
  QEL_FUZZ_CHECK(qel::platform::HostPathOf(back) == host,
                 Shown(back) + " does not map to " + Shown(*host));

  // An exact spelling that exists wins the letter-case lookup.
  const std::optional<std::string> spelled = qel::platform::SpelledHostPathOf(path);
  struct stat st {};
  if (spelled && lstat(spelled->c_str(), &st) == 0) {
    QEL_FUZZ_CHECK(*spelled == *host,
                   "the existing " + Shown(*spelled) + " lost the lookup to " + Shown(*host));
  }
}

void CheckTemporaryFolder(const std::vector<std::string>& values, const std::string& recorded) {
  const char* const kVariables[] = {"QEL", "TEMP", "TMP"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i < values.size() && !values[i].empty()) {
      setenv(kVariables[i], values[i].c_str(), 1);
    } else {
      unsetenv(kVariables[i]);
    }
  }
  const std::string root_databank = Root() + "/c/FileLoc";
  if (recorded.empty()) {
    unlink(root_databank.c_str());
  } else {
    fz::WriteHostFile(root_databank, "Temporary path=" + recorded + "\r\n");
  }

  qel::databank::StoreOptions options;
  options.program_folder = "C:\\Apps\\PM";
  qel::databank::Store store(options);
  store.Start();
  const std::string folder = store.TempDir();
  QEL_FUZZ_CHECK(!qel::Trim(folder).empty(), "the temporary folder is empty");
  const qel::platform::MappedPath mapped(folder);
  if (mapped.mapped()) {
    QEL_FUZZ_CHECK(Under(mapped.host(), Root()),
                   "the temporary folder " + Shown(folder) +
                       " lies outside the drives: " + Shown(mapped.host()));
  }
  const std::string named = store.Query(qel::databank::kRootDatabank, "Temporary path");
  if (!named.empty()) {
    QEL_FUZZ_CHECK(named == folder, "the store uses " + Shown(folder) +
                                        " while the root databank names " + Shown(named));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetupOnce();
  const fz::InFolder scratch(Root() + "/cwd");  // relative names land there
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (texts.size() < 5) {
    const std::size_t end = input.find('\n', start);
    texts.push_back(
        input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  CheckDrivePath(texts[0]);
  // The environment cannot hold a NUL; the root databank can.
  std::vector<std::string> values;
  for (std::size_t i = 1; i < 4 && i < texts.size(); ++i) {
    values.push_back(texts[i].substr(0, texts[i].find('\0')));
  }
  CheckTemporaryFolder(values, texts.size() > 4 ? texts[4] : "");
  return 0;
}
