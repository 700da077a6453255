#include "window/window.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "locator/locator.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "status/status.h"
#include "window/status_fields.h"

namespace qel::window {
namespace {

constexpr const char* kAddressScheme = "qel://";

// One diagnostic line on stderr, with the program's name in front.
void Diagnose(const std::string& text) {
  // Texts from STATUS may hold any byte: control bytes are spelled out, so that the line
  // stays one line and is not cut at a NUL.
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  const std::string line = platform::ExecutableName() + ": " + shown + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The operations of the store, the registry and the locator never fail outward; what they
// could not write is told from the last failed file step. Says it on stderr, with what the
// program was doing, when a step failed since the last call.
void ReportFileFailure(const std::string& doing) {
  if (const std::optional<platform::FileFailure> failure = platform::LastFileFailure()) {
    Diagnose(doing + ": " + failure->Text());
    platform::ClearLastFileFailure();
  }
}

// Runs one step of the start-up; a step that fails is skipped and the next one runs.
template <typename Step>
void RunStep(const char* what, Step step) {
  platform::ClearLastFileFailure();
  try {
    step();
  } catch (const std::exception& e) {
    Diagnose(std::string("start-up step [") + what + "] failed: " + e.what());
  }
  ReportFileFailure(std::string("start-up step [") + what + "] did not complete");
}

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

// The program's own file that the record databank of an application of this name would be,
// or "": the STATUS databank (when it lies in the program's folder, as by default), the
// databank locator, the logs and the program file live in the same folder as the record
// databanks, and names there match without regard to case. An application "STATUS" would
// otherwise have its files recorded into STATUS itself.
std::string OwnFileNamed(const std::string& name) {
  std::string record = locator::ProgramDirectory() + name;
  const std::string record_path = databank::ResolveDatabankPath(record);
  std::string status_name = status::StatusDatabankPath();
  const std::string status_path = databank::ResolveDatabankPath(status_name);
  if (!status_path.empty() && EqualsIgnoreCase(record_path, status_path)) return status_path;
  for (const std::string& own :
       {std::string("Databank.loc"), std::string("Database_IO.log"), std::string("STATUS.log"),
        std::string("DOV_use.log"), platform::ExecutableName()}) {
    if (EqualsIgnoreCase(name, own)) return record_path;
  }
  return "";
}

// The path of a listed file: the list's directory, "\" and the name (a drive root already
// ends in "\" and gets no second one).
std::string ListedFilePath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

// Why a folder could not be listed, for the diagnostic line.
std::string WhyNotListed(const std::string& directory) {
  if (directory.empty()) return "its run path names no folder";
  if (!platform::DirectoryExists(directory)) return "folder [" + directory + "] does not exist";
  return "folder [" + directory + "] cannot be listed";
}

}  // namespace

void LoadWindow() {
  platform::UserInterface& ui = platform::CurrentUi();
  ui.SetCloseHandler(&UnloadWindow);
  RunStep("caption", [&] { ui.SetCaption(kFullName); });
  RunStep("registration", [] { status::RegisterSelf(kApplicationName, kFullName, kAuthorCredit); });
  RunStep("databank locator", [] { locator::LocateDatabanks(kApplicationName); });
  RunStep("show", [&] { ui.Show(); });
  RunStep("events", [&] { ui.ProcessEvents(); });
  RunStep("scan", [] { ScanApplications(); });
}

void ScanApplications() {
  platform::UserInterface& ui = platform::CurrentUi();

  std::string status_name = status::StatusDatabankPath();
  const std::string status_path = databank::ResolveDatabankPath(status_name);
  if (status_path.empty()) {
    Diagnose("scan ended: no STATUS databank located");
    return;
  }
  std::optional<std::string> bytes = platform::ReadFile(status_path);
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
               "]: its record databank would be the program's "
               "own file [" +
               own + "]");
      continue;
    }

    platform::ClearLastFileFailure();
    locator::AssignApplicationDatabank(kApplicationName, name);
    std::string record_databank = locator::ApplicationDatabank(kApplicationName, name);

    const std::string run_path = status::ApplicationRunPath(name);
    const std::size_t last_separator = run_path.rfind('\\');
    const std::string directory =
        last_separator == std::string::npos ? "" : run_path.substr(0, last_separator + 1);
    // An application whose folder cannot be listed (uninstalled, or a wrong run path) is
    // skipped; the applications after it are still scanned.
    if (directory.empty() || !ui.SetFileListDirectory(directory)) {
      Diagnose("skipped application [" + name + "]: " + WhyNotListed(directory));
      ReportFileFailure("application [" + name + "] not recorded");
      continue;
    }
    ui.ProcessEvents();

    const int count = ui.FileListCount();
    for (int i = 0; i < count; ++i) {
      const std::string file = ListedFilePath(ui.FileListDirectory(), ui.FileListName(i));
      if (!locator::IsApplicationFileRecorded(kApplicationName, name, file)) {
        locator::RecordApplicationFile(kApplicationName, name, file);
      }
    }

    databank::DatabankSet(
        record_databank, "Run path",
        kAddressScheme + status::LocalId() + "/" + status::ApplicationRunPath(name));
    databank::DatabankSet(record_databank, "Author",
                          status::RetrieveAdditionalInfo(name, "Author"));
    databank::DatabankSet(record_databank, "Full name", status::RetrieveAdditionalInfo(name, "ID"));
    ReportFileFailure("application [" + name + "] not fully recorded");
  }
}

void UnloadWindow() {
  static bool closing = false;
  if (closing) return;
  closing = true;
  platform::UserInterface& ui = platform::CurrentUi();
  platform::ClearLastFileFailure();
  try {
    status::UnregisterApplication(kApplicationName);
  } catch (const std::exception& e) {
    Diagnose(std::string("unregistration failed: ") + e.what());
  }
  ReportFileFailure("unregistration did not complete");
  try {
    ui.ProcessEvents();
  } catch (const std::exception&) {
  }
  ui.EndProcess();
}

bool CheckProgramFolderWritable() {
  const std::string folder = platform::ExecutableDirectory();
  const std::string separator = (!folder.empty() && folder.back() == '\\') ? "" : "\\";
  const std::string probe = folder + separator + ".qel-write-probe." +
                            std::to_string(platform::MonotonicNow().time_since_epoch().count());
  if (platform::CreateExclusive(probe, "")) {
    platform::DeleteFile(probe);
    return true;
  }
  const std::optional<std::string> host = platform::HostPathOf(folder);
  Diagnose("warning: the program's folder [" + folder + "] (" + host.value_or("unmapped") +
           ") is not writable; its databank locator \"Databank.loc\" and the record databanks "
           "cannot be kept there. Start the program from a folder you can write.");
  return false;
}

}  // namespace qel::window
