// The databank locator and the application file records.
//
// The locator "Databank.loc" lives in the program's folder and is named in the root databank
// under application name + " databanks". It maps each application to its record databank, a
// file named after the application in the program's folder, whose "File" series lists the
// application's files as "qel://" addresses.
#include "locator/locator.h"

#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/environment.h"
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
  // The record databank's lines as its file holds them (the store's read caches play no
  // part; its line index stands in for the file only while the file is unchanged), at most
  // LineCount of them: a key beginning with "file" whose value ends with the file's path,
  // letter case aside in both.
  return databank::FileEntryEndsWith(record_databank, file);
}

void ResetLocatorForTesting() { ProgramDirectoryVariable().clear(); }

}  // namespace qel::locator
