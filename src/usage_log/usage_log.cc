// The interface usage log.
//
// Each line is opened, appended and closed on its own, so other programs of the family may
// append to the same file between two of our lines.
#include "usage_log/usage_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "databank/databank.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace qel::usage_log {
namespace {

// The usage log of this process, installed by UsageLog::Scope.
UsageLog* process_log = nullptr;

bool Contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

}  // namespace

UsageLog::UsageLog(databank::Store& store, UsageLogOptions options)
    : store_(store), options_(std::move(options)) {}

std::string UsageLog::ProgramFolder() const {
  return options_.program_folder.empty() ? platform::ExecutableDirectory()
                                         : options_.program_folder;
}

std::string UsageLog::InProgramFolder(const std::string& name) const {
  return ProgramFolder() + "\\" + name;
}

void UsageLog::Write(const std::string& log_name, std::string_view text) {
  std::string name = Contains(log_name, ':') ? log_name : InProgramFolder(log_name);
  // The test covers the whole path, folder included: "C:\Apps\P.M\trace" stays as it is.
  if (!Contains(name, '.')) name += ".log";
  std::string line = databank::LogLinePrefix();
  line += text;
  AppendLine(name, line);
}

void UsageLog::AppendLine(const std::string& log_name, std::string_view line) {
  const std::string path = ResolveLogPath(log_name);
  if (path.empty()) return;
  std::string bytes(line);
  bytes += "\r\n";
  (void)platform::AppendToFile(path, bytes);
}

std::string UsageLog::ResolveLogPath(const std::string& log_name) {
  if (log_name == last_log_name_) return last_log_path_;
  if (temp_dir_.empty() && !initializing_) InitInterfaceFileAccess();
  const std::string name = Contains(log_name, ':') ? log_name : InProgramFolder(log_name);
  const std::string path = (!name.empty() && name.front() == '\\') ? temp_dir_ + name : name;
  // Set together, after the start-up above, which may itself have resolved other names.
  last_log_name_ = log_name;
  last_log_path_ = path;
  return path;
}

void UsageLog::InitInterfaceFileAccess() {
  initializing_ = true;
  temp_dir_ = store_.FindTemporaryFolder(ProgramFolder());
  if (options_.interface_logging) {
    Write(kInterfaceLogName, "Innitialized interface file access with tempdir [" + temp_dir_ + "]");
    Write(kInterfaceLogName, "   ");
  }
  initializing_ = false;
}

UsageLog::Scope::Scope(UsageLog& object) : Installation(process_log, object) {}

UsageLog& ProcessUsageLog() { return Installed(process_log, "the usage log"); }

void WriteUsageLog(const std::string& log_name, std::string_view text) {
  ProcessUsageLog().Write(log_name, text);
}

void AppendLogLine(const std::string& log_name, std::string_view line) {
  ProcessUsageLog().AppendLine(log_name, line);
}

std::string ResolveLogPath(const std::string& log_name) {
  return ProcessUsageLog().ResolveLogPath(log_name);
}

void InitInterfaceFileAccess() { ProcessUsageLog().InitInterfaceFileAccess(); }

const std::string& InterfaceTempDir() { return ProcessUsageLog().TempDir(); }

}  // namespace qel::usage_log
