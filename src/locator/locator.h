// The databank locator ("Databank.loc" in the program's folder, registered in the root
// databank "C:\FileLoc" under application name + " databanks") and the application file
// records: one record databank per application, listing its files as "qel://" addresses.
//
// One Locator per process, made by the program's main after the store and the registry and
// installed with Locator::Scope for the free operations below.
//
// Error handling: the operations that write return the first failure met (Status); each goes
// on with its next step after a failure, as the family does.
#pragma once

#include <string>

#include "common/installed.h"
#include "databank/store.h"
#include "platform/failure.h"
#include "status/status.h"

namespace qel::locator {

// The locator file in each program's folder.
inline constexpr const char* kLocatorFileName = "Databank.loc";
// The root databank's key of a program's locator: application name + this.
inline constexpr const char* kLocatorKeySuffix = " databanks";
// The series of a record databank that lists the application's files.
inline constexpr const char* kFileSeries = "File";
// The scheme of the family's file addresses: "qel://" + local ID + "/" + path.
inline constexpr const char* kAddressScheme = "qel://";

struct LocatorOptions {
  // The drive path of the program's folder ("" for the folder of the running program).
  std::string program_folder{};
};

class Locator {
 public:
  Locator(databank::Store& store, status::Registry& registry, LocatorOptions options);

  // The folder that holds the program, always ending in "\" once set ("" before).
  const std::string& ProgramDirectory() const { return program_directory_; }
  void InitProgramDirectory();
  Status LocateDatabanks(const std::string& application);
  std::string DatabankLocatorPath(const std::string& application);

  Status AssignApplicationDatabank(const std::string& manager, const std::string& application);
  std::string ApplicationDatabank(const std::string& manager, const std::string& application);
  // Appends the file's address to the application's record databank, unless the record check
  // (IsApplicationFileRecorded) finds the file there by the time the databank's writer lock
  // is held: a file is recorded at most once however many programs record it at once.
  Status RecordApplicationFile(const std::string& manager, const std::string& application,
                               const std::string& file);
  bool IsApplicationFileRecorded(const std::string& manager, const std::string& application,
                                 const std::string& file);

  // Installs this object as the process's for the free operations while the scope lives.
  class Scope;

 private:
  // The record operations rely on the start-up having set the program directory; should it
  // still be empty, it is set here rather than name databanks relative to nothing.
  const std::string& EnsureProgramDirectory();

  databank::Store& store_;
  status::Registry& registry_;
  LocatorOptions options_;
  std::string program_directory_;  // ProgramDirectory
};

class Locator::Scope : public Installation<Locator> {
 public:
  explicit Scope(Locator& object);
};

// The locator installed by Locator::Scope. REQUIRES: one is installed.
Locator& ProcessLocator();

// ---- The operations on the process's locator
const std::string& ProgramDirectory();
void InitProgramDirectory();
Status LocateDatabanks(const std::string& application);
std::string DatabankLocatorPath(const std::string& application);
Status AssignApplicationDatabank(const std::string& manager, const std::string& application);
std::string ApplicationDatabank(const std::string& manager, const std::string& application);
Status RecordApplicationFile(const std::string& manager, const std::string& application,
                             const std::string& file);
bool IsApplicationFileRecorded(const std::string& manager, const std::string& application,
                               const std::string& file);

}  // namespace qel::locator
