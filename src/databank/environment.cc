// Start-up of the store, databank name resolution and line splitting.
#include "platform/environment.h"

#include <string>

#include "databank/databank.h"
#include "databank/line_index.h"
#include "databank/store_state.h"

namespace qel::databank {

bool DatabankIOLogging = false;
bool WriteCachingDisabled = false;
// With this set, ResolveDatabankPath neither answers from nor fills its one-entry cache of the
// last name, and FileEntryEndsWith reads the file each time.
bool CachingDisabled = false;

namespace {
std::string TempDir;  // DatabankTempDir
constexpr const char* kRootDatabank = "C:\\FileLoc";
constexpr const char* kTemporaryPathKey = "Temporary path";
}  // namespace

std::string DatabankRunPath;
bool DatabankInitializing = false;
std::string LastDatabankName;
std::string LastDatabankPath;

void InitDatabankAccess() {
  // Held for the whole start-up so that ResolveDatabankPath and DatabankTempDir, should the query
  // below reach them, do not start it again.
  DatabankInitializing = true;
  bool record_back = false;

  TempDir = DatabankQuery(kRootDatabank, kTemporaryPathKey);
  if (TempDir.empty()) {
    record_back = true;
    TempDir = platform::EnvironmentVariable("QEL");
  }
  if (TempDir.empty()) TempDir = platform::EnvironmentVariable("TEMP");
  if (TempDir.empty()) TempDir = platform::EnvironmentVariable("TMP");
  if (TempDir.empty()) TempDir = platform::ExecutableDirectory();
  // Only a folder not found in the root databank is written back, so later starts take it from
  // there rather than from the environment.
  if (record_back) {
    std::string value = TempDir;
    DatabankSet(kRootDatabank, kTemporaryPathKey, value);
  }
  DatabankRunPath = platform::ExecutableDirectory();
  if (DatabankIOLogging) {
    LogDatabankIO("Innitialized databank access with tempdir [" + TempDir + "], runpath [" +
                  DatabankRunPath + "]");
    LogDatabankIO("   ");
  }
  DatabankInitializing = false;
}

std::string ResolveDatabankPath(TextRef name_ref) {
  const std::string& name = name_ref.Trimmed();
  // A repeat of the last trimmed name returns at once, skipping initialization and path building.
  if (!CachingDisabled && name == LastDatabankName) return LastDatabankPath;
  if (TempDir.empty() && !DatabankInitializing) InitDatabankAccess();

  std::string path;
  // A name with ":" is taken as a full path; any other goes under the run path, e.g. run path
  // "D:\app" and name "a.ini" give "D:\app\a.ini".
  if (!DatabankRunPath.empty() && name.find(':') == std::string::npos) {
    path = DatabankRunPath + "\\";
  }
  path += name;
  // A path that still starts with a backslash (no run path, name "\a.ini") is placed under the
  // temporary folder.
  if (!path.empty() && path.front() == '\\') path = TempDir + path;
  // A path ending in a backslash names a folder and resolves to "", which FileEntryEndsWith treats
  // as no file.
  if (!path.empty() && path.back() == '\\') path.clear();

  if (!CachingDisabled) {
    LastDatabankName = name;
    LastDatabankPath = path;
  }
  return path;
}

const std::string& DatabankTempDir() {
  if (TempDir.empty() && !DatabankInitializing) InitDatabankAccess();
  return TempDir;
}

std::string KeyOfLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return "";
  return Trim(line.substr(0, eq));
}

std::string ValueOfLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return Trim(line);
  return Trim(line.substr(eq + 1));
}

void ResetStoreForTesting() {
  DatabankIOLogging = false;
  WriteCachingDisabled = false;
  CachingDisabled = false;
  // An empty TempDir makes the next resolve run InitDatabankAccess again, as at program start.
  TempDir.clear();
  DatabankRunPath.clear();
  DatabankInitializing = false;
  LastDatabankName.clear();
  LastDatabankPath.clear();
  ReadCache = {};
  WriteCache = {};
  SerialCache = {};
  LineCountCache = {};
  MethodNote.clear();
  DropAllLineIndexes();
  SetSwapConflictTimeoutForTesting(std::chrono::milliseconds{0});
}

}  // namespace qel::databank
