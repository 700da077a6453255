// The interface usage log.
//
// Each line is opened, appended and closed on its own, so other programs of the family may
// append to the same file between two of our lines. Nothing here reports a failure: a line
// that cannot be written is lost and the caller goes on.
#include "usage_log/usage_log.h"

#include <string>

#include "databank/databank.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace qel::usage_log {

bool InterfaceLogging = false;

namespace {

constexpr const char* kRootDatabank = "C:\\FileLoc";
constexpr const char* kTemporaryPathKey = "Temporary path";
constexpr const char* kInterfaceLogName = "DOV_use.log";

// Module state, one instance per process.
std::string g_temp_dir;       // InterfaceTempDir
bool g_initializing = false;  // InterfaceInitializing
std::string g_last_log_name;  // LastLogName
std::string g_last_log_path;  // LastLogPath

bool Contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// The program's folder followed by "\" and name.
std::string InProgramFolder(const std::string& name) {
  return platform::ExecutableDirectory() + "\\" + name;
}

}  // namespace

void WriteUsageLog(const std::string& log_name, std::string_view text) {
  std::string name = Contains(log_name, ':') ? log_name : InProgramFolder(log_name);
  // The test covers the whole path, folder included: "C:\Apps\P.M\trace" stays as it is.
  if (!Contains(name, '.')) name += ".log";
  std::string line = databank::LogLinePrefix();
  line += text;
  AppendLogLine(name, line);
}

void AppendLogLine(const std::string& log_name, std::string_view line) {
  const std::string path = ResolveLogPath(log_name);
  if (path.empty()) return;
  std::string bytes(line);
  bytes += "\r\n";
  platform::AppendToFile(path, bytes);
}

std::string ResolveLogPath(const std::string& log_name) {
  if (log_name == g_last_log_name) return g_last_log_path;
  if (g_temp_dir.empty() && !g_initializing) InitInterfaceFileAccess();
  const std::string name = Contains(log_name, ':') ? log_name : InProgramFolder(log_name);
  const std::string path = (!name.empty() && name.front() == '\\') ? g_temp_dir + name : name;
  // Set together, after the start-up above, which may itself have resolved other names.
  g_last_log_name = log_name;
  g_last_log_path = path;
  return path;
}

void InitInterfaceFileAccess() {
  g_initializing = true;
  g_temp_dir = databank::DatabankQuery(kRootDatabank, kTemporaryPathKey);
  const bool record_back = g_temp_dir.empty();
  if (g_temp_dir.empty()) g_temp_dir = platform::EnvironmentVariable("QEL");
  if (g_temp_dir.empty()) g_temp_dir = platform::EnvironmentVariable("TEMP");
  if (g_temp_dir.empty()) g_temp_dir = platform::EnvironmentVariable("TMP");
  if (g_temp_dir.empty()) g_temp_dir = platform::ExecutableDirectory();
  if (record_back) databank::DatabankSet(kRootDatabank, kTemporaryPathKey, g_temp_dir);
  if (InterfaceLogging) {
    WriteUsageLog(kInterfaceLogName,
                  "Innitialized interface file access with tempdir [" + g_temp_dir + "]");
    WriteUsageLog(kInterfaceLogName, "   ");
  }
  g_initializing = false;
}

const std::string& InterfaceTempDir() { return g_temp_dir; }

void ResetUsageLogForTesting() {
  InterfaceLogging = false;
  g_temp_dir.clear();
  g_initializing = false;
  g_last_log_name.clear();
  g_last_log_path.clear();
}

}  // namespace qel::usage_log
