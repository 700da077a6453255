/*
 * Turns the store's start report into the lines a program prints at start-up about the family's
 * temporary folder. Each function reads Store::start_report and returns one line, or nullopt when
 * the report gives nothing to say; FirstStartLine also asks the root databank where STATUS is
 * kept. Paths appear as the drive path followed by its host path. The functions share no state, so
 * they may be called in any order.
 */
#include "modules/start_up.h"

#include "databank/databank.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "status/status.h"

namespace qel {
namespace {

// Falls back to a fixed text for an unmapped drive, so a line can still be built when the host
// path is unknown.
std::string HostOf(const std::string& drive_path) {
  return platform::HostPathOf(drive_path).value_or("(drive not mapped)");
}

// "C:\Temp (/home/u/.local/share/qel/drive_c/Temp)".
std::string BothPaths(const std::string& drive_path) {
  return drive_path + " (" + HostOf(drive_path) + ")";
}

// Where the folder came from, for the line that says it is gone.
std::string Origin(const databank::StartReport& report) {
  const std::string root = databank::kRootDatabank;
  // When the report's source is the root databank itself, the folder was only recorded there.
  // Otherwise report.source names what gave it, for example "named by TEMP and recorded in "
  // followed by the root databank when recorded is true.
  if (report.source == root) return "recorded in " + root;
  std::string origin = "named by " + report.source;
  if (report.recorded) origin += " and recorded in " + root;
  return origin;
}

}  // namespace

std::optional<std::string> ReplacedFolderLine(databank::Store& store) {
  const databank::StartReport& report = store.start_report();
  // An empty replaced_relative means the recorded folder was not relative and nothing was
  // replaced.
  if (report.replaced_relative.empty()) return std::nullopt;
  return "the temporary folder \"" + report.replaced_relative + "\" recorded in " +
         databank::kRootDatabank +
         " is relative, so each program would use one of its own: replaced by " +
         BothPaths(report.folder);
}

std::optional<std::string> UnusableFolderLine(databank::Store& store) {
  const databank::StartReport& report = store.start_report();
  if (report.usable) return std::nullopt;
  const Failure& failure = report.usable.failure();
  // When the folder came from the program folder, report.folder is that fallback; failure.path
  // names the folder that failed, so it is shown with its own host path.
  if (report.source == databank::StartReport::kProgramFolderSource) {
    return failure.Text() + " (" + HostOf(failure.path) + "); the program folder " +
           BothPaths(report.folder) +
           " serves for now (set QEL to a folder of your own to choose another)";
  }
  // The folder counts as "gone" only when it was not found and the failure names no step. Any
  // other failure is shown with its own text.
  const bool gone = failure.kind == FailureKind::kNotFound && failure.step.empty();
  return "the family's temporary folder " + BothPaths(report.folder) + ", " + Origin(report) +
         (gone ? ", does not exist" : ", cannot be used (" + failure.Text() + ")") +
         ": create it, or set QEL to another folder and remove the entries \"Temporary path\" "
         "and \"STATUS\" of " +
         BothPaths(databank::kRootDatabank) + ", or edit them";
}

std::optional<std::string> FirstStartLine(databank::Store& store) {
  if (!store.start_report().created_root) return std::nullopt;
  // Looks where the registry looks: the root databank's STATUS entry first, then the default name
  // in the temporary folder when that entry is empty.
  std::string status_path = store.Query(databank::kRootDatabank, status::kStatusKey);
  if (status_path.empty()) status_path = store.TempDir() + status::kDefaultStatusName;
  return "first start: drive C: is " + platform::DriveFolder('C').value_or("(not mapped)") +
         ", STATUS is " + HostOf(status_path) + ", the program folder is " +
         HostOf(store.ProgramFolder());
}

}  // namespace qel
