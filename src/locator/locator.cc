// The databank locator and the application file records.
//
// The locator "Databank.loc" lives in the program's folder and is named in the root databank
// under application name + " databanks". It maps each application to its record databank, a
// file named after the application in the program's folder, whose "File" series lists the
// application's files as "qel://" addresses.
#include "locator/locator.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/format.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "status/status.h"

namespace qel::locator {
namespace {

constexpr const char* kRootDatabank = "C:\\FileLoc";
constexpr const char* kLocatorFileName = "Databank.loc";
constexpr const char* kLocatorKeySuffix = " databanks";
constexpr const char* kFileSeries = "File";
constexpr const char* kAddressScheme = "qel://";

std::string& ProgramDirectoryVariable() {
  static std::string directory;
  return directory;
}

// The record operations rely on the start-up having set the program directory; should it
// still be empty, set it here rather than name databanks relative to nothing.
const std::string& EnsureProgramDirectory() {
  if (Trim(ProgramDirectoryVariable()).empty()) InitProgramDirectory();
  return ProgramDirectoryVariable();
}

}  // namespace

const std::string& ProgramDirectory() { return ProgramDirectoryVariable(); }

void InitProgramDirectory() {
  std::string directory = platform::ExecutableDirectory();
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  ProgramDirectoryVariable() = directory;
}

void LocateDatabanks(const std::string& application) {
  const std::string& directory = EnsureProgramDirectory();
  const std::string locator = directory + kLocatorFileName;
  databank::DatabankSet(kRootDatabank, application + kLocatorKeySuffix, locator);
  databank::EnsureDatabank(locator);
}

std::string DatabankLocatorPath(const std::string& application) {
  std::string location = databank::DatabankQuery(kRootDatabank, application + kLocatorKeySuffix);
  if (Trim(location).empty()) {
    LocateDatabanks(application);
    location = ProgramDirectory() + kLocatorFileName;
  }
  return location;
}

void AssignApplicationDatabank(const std::string& manager, const std::string& application) {
  const std::string locator = DatabankLocatorPath(manager);
  const std::string record_databank = EnsureProgramDirectory() + application;
  databank::DatabankSet(locator, application, record_databank);
  databank::EnsureDatabank(record_databank);
}

std::string ApplicationDatabank(const std::string& manager, const std::string& application) {
  const std::string locator = DatabankLocatorPath(manager);
  std::string result = databank::DatabankQuery(locator, application);
  if (Trim(result).empty()) {
    AssignApplicationDatabank(manager, application);
    result = ProgramDirectory() + application;
  }
  return result;
}

void RecordApplicationFile(const std::string& manager, const std::string& application,
                           const std::string& file) {
  std::string address = file;
  if (address.find(":/") == std::string::npos) {
    address = databank::ResolveDatabankPath(address);
    address = kAddressScheme + status::LocalId() + "/" + address;
  }
  const std::string record_databank = ApplicationDatabank(manager, application);
  databank::AppendSerial(record_databank, kFileSeries, address);
}

bool IsApplicationFileRecorded(const std::string& manager, const std::string& application,
                               const std::string& file) {
  const std::string record_databank = ApplicationDatabank(manager, application);
  // The record databank is read straight from its file, not through the store's caches; only
  // the number of lines comes from the store. Both split lines by the same rule, so the
  // count and the lines read agree.
  const std::string path = databank::ResolveDatabankPath(record_databank);
  if (path.empty()) return false;
  const std::optional<std::string> bytes = platform::ReadFile(path);
  if (!bytes) return false;
  const std::vector<databank::LineSpan> lines = databank::SplitLines(*bytes);
  const std::size_t count =
      static_cast<std::size_t>(std::max<std::int32_t>(0, databank::LineCount(record_databank)));
  const std::string wanted = ToLower(file);
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    const std::string_view line = databank::LineText(*bytes, lines[i]);
    const std::string key = databank::KeyOfLine(line);
    if (ToLower(std::string_view(key).substr(0, 4)) != "file") continue;
    const std::string value = databank::ValueOfLine(line);
    if (value.size() < wanted.size()) continue;
    if (ToLower(std::string_view(value).substr(value.size() - wanted.size())) == wanted) {
      return true;
    }
  }
  return false;
}

void ResetLocatorForTesting() { ProgramDirectoryVariable().clear(); }

}  // namespace qel::locator
