// The scan of the STATUS databank: every application with a running entry gets its folder
// listed and shown, and its files, run path, author and full name recorded.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "databank/databank.h"
#include "locator/locator.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "status/status.h"
#include "usage_log/usage_log.h"
#include "window/scan_test_helper.h"
#include "window/status_fields.h"
#include "window/window.h"

namespace qel::window {
namespace {

// The test seam of scan_test_helper.h; empty in the program.
std::function<void(const std::string&, int)> file_hook;

// Whether an application name taken from STATUS can name a record databank in the program's
// folder. STATUS is shared with every program of the family; a name with a path separator,
// a drive colon, or "." / ".." would place (and create) the record databank elsewhere, and
// control bytes (a NUL above all) have no place in a file name.
bool IsPlainApplicationName(const std::string& name) {
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// The family's own databank that the record databank of an application of this name would
// be, or "". Record databanks lie in the program's folder, where the databank locator, the
// logs and the program file lie too, and STATUS by default; the root databank "C:\FileLoc"
// lies there when the program sits in the root of drive C:. Names match without regard to
// letter case, so "fileloc" is the root databank there. An application "STATUS" would
// otherwise have its files recorded into STATUS itself.
std::string OwnFileNamed(const std::string& name) {
  std::string record = locator::ProgramDirectory() + name;
  const std::string record_path = databank::ResolveDatabankPath(record);
  for (std::string own : {std::string(databank::kRootDatabank), status::StatusDatabankPath(),
                          locator::DatabankLocatorPath(kApplicationName)}) {
    const std::string own_path = databank::ResolveDatabankPath(own);
    if (!own_path.empty() && EqualsIgnoreCase(record_path, own_path)) return own_path;
  }
  for (const std::string own : {locator::kLocatorFileName, databank::kIoLogName,
                                status::kStatusLogName, usage_log::kInterfaceLogName}) {
    if (EqualsIgnoreCase(name, own)) return record_path;
  }
  if (EqualsIgnoreCase(name, platform::ExecutableName())) return record_path;
  return "";
}

// Why an address cannot hold a listed file's name exactly, or "" when it can. The store
// trims the blanks around a value, so "report.txt " would be recorded as another name and
// found unrecorded at every scan; "\" separates folders in the address, which would then
// name another file; a control byte (CR and LF above all) cannot stand in a databank line.
std::string WhyNoAddressHolds(std::string_view file_name) {
  if (!file_name.empty() && file_name.front() == ' ') return "a leading blank";
  if (!file_name.empty() && file_name.back() == ' ') return "a trailing blank";
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') return "a \"\\\"";
    if (byte < 32 || byte == 127) return "a control character";
  }
  return "";
}

// The path of a listed file, as the file list forms it: its directory, "\" and the name. A
// drive root ("C:\") gives "C:\\name", the text the family's record databanks hold.
std::string ListedFilePath(const std::string& directory, const std::string& name) {
  return directory + "\\" + name;
}

// The same file as addresses written before gave it in a drive root: "C:\name".
std::optional<std::string> EarlierDriveRootForm(const std::string& directory,
                                                const std::string& name) {
  if (directory.empty() || directory.back() != '\\') return std::nullopt;
  return directory + name;
}

// Why a folder could not be listed, for the diagnostic line.
std::string WhyNotListed(const std::string& directory, const Failure& failure) {
  if (directory.empty()) return "its run path names no folder";
  if (failure.kind == FailureKind::kNotFound || failure.kind == FailureKind::kUnmapped) {
    return "folder [" + directory + "] does not exist";
  }
  return "folder [" + directory + "] cannot be listed";
}

// Records the files of one listed folder that the record databank does not hold yet. The
// locator and the record databank are asked per file, so that a change of the locator
// during the scan is seen.
Status RecordFiles(const std::string& name, const std::string& directory,
                   const std::vector<std::string>& files) {
  Status status;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (file_hook) file_hook(directory, static_cast<int>(i));
    const std::string& file_name = files[i];
    const std::string file = ListedFilePath(directory, file_name);
    if (const std::string why = WhyNoAddressHolds(file_name); !why.empty()) {
      Diagnose("skipped file [" + file + "] of application [" + name +
               "]: an address cannot hold its name exactly (" + why + ")");
      continue;
    }
    if (locator::IsApplicationFileRecorded(kApplicationName, name, file)) continue;
    const std::optional<std::string> earlier = EarlierDriveRootForm(directory, file_name);
    if (earlier && locator::IsApplicationFileRecorded(kApplicationName, name, *earlier)) continue;
    status.Also(locator::RecordApplicationFile(kApplicationName, name, file));
  }
  return status;
}

// Scans one application; what could not be written is said on stderr.
void ScanApplication(const std::string& name) {
  Status status = locator::AssignApplicationDatabank(kApplicationName, name);
  std::string record_databank = locator::ApplicationDatabank(kApplicationName, name);

  const std::string run_path = status::ApplicationRunPath(name);
  const std::size_t last_separator = run_path.rfind('\\');
  const std::string directory =
      last_separator == std::string::npos ? "" : run_path.substr(0, last_separator + 1);
  // An application whose folder cannot be listed (uninstalled, or a wrong run path) is
  // skipped; the applications after it are still scanned. An empty text names no folder (it
  // would otherwise list the current one).
  Result<std::vector<std::string>> files =
      directory.empty() ? Result<std::vector<std::string>>(Failure{FailureKind::kNotFound})
                        : platform::ListFiles(directory);
  if (!files) {
    Diagnose("skipped application [" + name + "]: " + WhyNotListed(directory, files.failure()));
    if (!status) Diagnose("application [" + name + "] not recorded: " + status.failure().Text());
    return;
  }
  platform::UserInterface& ui = platform::CurrentUi();
  ui.ShowFileList(directory, *files);
  ui.ProcessEvents();

  status.Also(RecordFiles(name, ui.file_list().directory(), *files));

  // The local ID is asked before the run path, as the address reads.
  const std::string local_id = status::LocalId();
  const std::string registered_path = status::ApplicationRunPath(name);
  status.Also(databank::DatabankSet(record_databank, "Run path",
                                    locator::kAddressScheme + local_id + "/" + registered_path)
                  .status());
  status.Also(databank::DatabankSet(record_databank, "Author",
                                    status::RetrieveAdditionalInfo(name, "Author"))
                  .status());
  status.Also(databank::DatabankSet(record_databank, "Full name",
                                    status::RetrieveAdditionalInfo(name, "ID"))
                  .status());
  if (!status) {
    Diagnose("application [" + name + "] not fully recorded: " + status.failure().Text());
  }
}

}  // namespace

void SetFileHookForTesting(std::function<void(const std::string&, int)> hook) {
  file_hook = std::move(hook);
}

void ScanApplications() {
  std::string status_name = status::StatusDatabankPath();
  const std::string status_path = databank::ResolveDatabankPath(status_name);
  if (status_path.empty()) {
    Diagnose("scan ended: no STATUS databank located");
    return;
  }
  Result<std::string> bytes = platform::ReadFile(status_path);
  if (!bytes) {
    Diagnose("scan ended: STATUS databank [" + status_path + "] cannot be read");
    return;
  }

  FieldReader fields(std::move(*bytes));
  while (!fields.AtEnd()) {
    const std::string key = databank::KeyOfLine(fields.Next());
    const std::size_t running = FindIgnoreCase(key, "running");
    if (running == std::string::npos) continue;
    const std::string name = Trim(std::string_view(key).substr(0, running));
    if (!IsPlainApplicationName(name)) {
      Diagnose("skipped application [" + name + "]: its name is not a plain file name");
      continue;
    }
    if (const std::string own = OwnFileNamed(name); !own.empty()) {
      Diagnose("skipped application [" + name +
               "]: its record databank would be the program's own file [" + own + "]");
      continue;
    }
    ScanApplication(name);
  }
}

}  // namespace qel::window
