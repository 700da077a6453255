// The databank locator and the application file records.
//
// The locator "Databank.loc" lives in the program's folder and is named in the root databank
// under application name + " databanks". It maps each application to its record databank, a
// file named after the application in the program's folder, whose "File" series lists the
// application's files as "qel://" addresses.
#include "locator/locator.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "databank/databank.h"
#include "platform/environment.h"

namespace qel::locator {
namespace {

// The locator of this process, installed by Locator::Scope.
Locator* process_locator = nullptr;

}  // namespace

Locator::Locator(databank::Store& store, status::Registry& registry, LocatorOptions options)
    : store_(store), registry_(registry), options_(std::move(options)) {}

void Locator::InitProgramDirectory() {
  std::string directory =
      options_.program_folder.empty() ? platform::ExecutableDirectory() : options_.program_folder;
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  program_directory_ = directory;
}

const std::string& Locator::EnsureProgramDirectory() {
  if (Trim(program_directory_).empty()) InitProgramDirectory();
  return program_directory_;
}

Status Locator::LocateDatabanks(const std::string& application) {
  const std::string locator = EnsureProgramDirectory() + kLocatorFileName;
  Status status =
      store_.Set(databank::kRootDatabank, application + kLocatorKeySuffix, locator).status();
  status.Also(store_.Ensure(locator));
  return status;
}

std::string Locator::DatabankLocatorPath(const std::string& application) {
  std::string location = store_.Query(databank::kRootDatabank, application + kLocatorKeySuffix);
  if (Trim(location).empty()) {
    (void)LocateDatabanks(application);
    location = program_directory_ + kLocatorFileName;
  }
  return location;
}

Status Locator::AssignApplicationDatabank(const std::string& manager,
                                          const std::string& application) {
  const std::string locator = DatabankLocatorPath(manager);
  const std::string record_databank = EnsureProgramDirectory() + application;
  Status status = store_.Set(locator, application, record_databank).status();
  status.Also(store_.Ensure(record_databank));
  return status;
}

std::string Locator::ApplicationDatabank(const std::string& manager,
                                         const std::string& application) {
  const std::string locator = DatabankLocatorPath(manager);
  std::string result = store_.Query(locator, application);
  if (Trim(result).empty()) {
    (void)AssignApplicationDatabank(manager, application);
    result = program_directory_ + application;
  }
  return result;
}

Status Locator::RecordApplicationFile(const std::string& manager, const std::string& application,
                                      const std::string& file) {
  std::string address = file;
  if (address.find(":/") == std::string::npos) {
    address = store_.ResolvePath(TrimView(address));
    address = kAddressScheme + registry_.LocalId() + "/" + address;
  }
  const std::string record_databank = ApplicationDatabank(manager, application);
  // Checked once more under the record databank's writer lock, with the rule of
  // IsApplicationFileRecorded: a file another program recorded since the caller asked is not
  // recorded twice, whatever number of programs scan at the same time.
  return store_.AppendSerial(record_databank, kFileSeries, address, file).status();
}

bool Locator::IsApplicationFileRecorded(const std::string& manager, const std::string& application,
                                        const std::string& file) {
  const std::string record_databank = ApplicationDatabank(manager, application);
  // The record databank's lines as its file holds them (the store's read caches play no
  // part; its line index stands in for the file only while the file is unchanged), at most
  // LineCount of them: a key beginning with "file" whose value ends with the file's path,
  // letter case aside in both.
  return store_.FileEntryEndsWith(record_databank, file);
}

Locator::Scope::Scope(Locator& object) : Installation(process_locator, object) {}

Locator& ProcessLocator() { return Installed(process_locator, "the databank locator"); }

const std::string& ProgramDirectory() { return ProcessLocator().ProgramDirectory(); }
void InitProgramDirectory() { ProcessLocator().InitProgramDirectory(); }
Status LocateDatabanks(const std::string& application) {
  return ProcessLocator().LocateDatabanks(application);
}
std::string DatabankLocatorPath(const std::string& application) {
  return ProcessLocator().DatabankLocatorPath(application);
}
Status AssignApplicationDatabank(const std::string& manager, const std::string& application) {
  return ProcessLocator().AssignApplicationDatabank(manager, application);
}
std::string ApplicationDatabank(const std::string& manager, const std::string& application) {
  return ProcessLocator().ApplicationDatabank(manager, application);
}
Status RecordApplicationFile(const std::string& manager, const std::string& application,
                             const std::string& file) {
  return ProcessLocator().RecordApplicationFile(manager, application, file);
}
bool IsApplicationFileRecorded(const std::string& manager, const std::string& application,
                               const std::string& file) {
  return ProcessLocator().IsApplicationFileRecorded(manager, application, file);
}

}  // namespace qel::locator
