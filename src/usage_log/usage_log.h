// The interface usage log: time-stamped diagnostic lines of the registry ("STATUS.log") and
// of interface file access ("DOV_use.log"), with their own temporary folder and path cache.
#pragma once

#include <string>
#include <string_view>

namespace qel::usage_log {

// Switch for the two start-up lines of InitInterfaceFileAccess (off; the program turns it
// on when QEL_LOG names "interface").
extern bool InterfaceLogging;

// Appends one line "date time<fraction>| text" to the log named log_name (a name without
// ":" lands in the program's folder; ".log" is added when the whole path has no ".").
void WriteUsageLog(const std::string& log_name, std::string_view text);
// Appends line as it stands to the file ResolveLogPath gives for log_name.
void AppendLogLine(const std::string& log_name, std::string_view line);
// The file path for a log name; starts the module on first use. One-entry cache.
std::string ResolveLogPath(const std::string& log_name);
// Fills the module's temporary folder (as the databank store finds its own).
void InitInterfaceFileAccess();
// The module's temporary folder ("" before start-up).
const std::string& InterfaceTempDir();

void ResetUsageLogForTesting();

}  // namespace qel::usage_log
