// The interface usage log: time-stamped diagnostic lines of the registry ("STATUS.log") and
// of interface file access ("DOV_use.log"), with their own temporary folder and path cache.
//
// One UsageLog per process, made by the program's main after the store and installed with
// UsageLog::Scope for the free operations below. Its temporary folder is found, by the
// store's search, when the first log path is resolved.
//
// Nothing here reports a failure: a line that cannot be written is lost and the caller goes
// on.
#pragma once

#include <string>
#include <string_view>

#include "common/installed.h"
#include "databank/store.h"

namespace qel::usage_log {

// The log of interface file access.
inline constexpr const char* kInterfaceLogName = "DOV_use.log";

struct UsageLogOptions {
  // The drive path of the folder that log names without ":" land in ("" for the folder of
  // the running program, asked at every line).
  std::string program_folder{};
  // The two start-up lines of InitInterfaceFileAccess.
  bool interface_logging = false;
};

class UsageLog {
 public:
  UsageLog(databank::Store& store, UsageLogOptions options);

  // Appends one line "date time<fraction>| text" to the log named log_name (a name without
  // ":" lands in the program's folder; ".log" is added when the whole path has no ".").
  void Write(const std::string& log_name, std::string_view text);
  // Appends line as it stands to the file ResolveLogPath gives for log_name.
  void AppendLine(const std::string& log_name, std::string_view line);
  // The file path for a log name; starts the module on first use. One-entry cache.
  std::string ResolveLogPath(const std::string& log_name);
  // Fills the module's temporary folder (as the databank store finds its own).
  void InitInterfaceFileAccess();
  // The module's temporary folder ("" before start-up).
  const std::string& TempDir() const { return temp_dir_; }

  // Installs this object as the process's for the free operations while the scope lives.
  class Scope;

 private:
  // The program's folder, and that folder followed by "\" and name.
  std::string ProgramFolder() const;
  std::string InProgramFolder(const std::string& name) const;

  databank::Store& store_;
  UsageLogOptions options_;
  std::string temp_dir_;       // InterfaceTempDir
  bool initializing_ = false;  // InterfaceInitializing
  std::string last_log_name_;  // LastLogName
  std::string last_log_path_;  // LastLogPath
};

class UsageLog::Scope : public Installation<UsageLog> {
 public:
  explicit Scope(UsageLog& object);
};

// The usage log installed by UsageLog::Scope. REQUIRES: one is installed.
UsageLog& ProcessUsageLog();

// The operations on the process's usage log.
void WriteUsageLog(const std::string& log_name, std::string_view text);
void AppendLogLine(const std::string& log_name, std::string_view line);
std::string ResolveLogPath(const std::string& log_name);
void InitInterfaceFileAccess();
const std::string& InterfaceTempDir();

}  // namespace qel::usage_log
