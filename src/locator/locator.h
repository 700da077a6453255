// The databank locator ("Databank.loc" in the program's folder, registered in the root
// databank "C:\FileLoc" under application name + " databanks") and the application file
// records: one record databank per application, listing its files as "qel://" addresses.
#pragma once

#include <string>

namespace qel::locator {

// The folder that holds the program, always ending in "\" once set.
const std::string& ProgramDirectory();
void InitProgramDirectory();
void LocateDatabanks(const std::string& application);
std::string DatabankLocatorPath(const std::string& application);

void AssignApplicationDatabank(const std::string& manager, const std::string& application);
std::string ApplicationDatabank(const std::string& manager, const std::string& application);
void RecordApplicationFile(const std::string& manager, const std::string& application,
                           const std::string& file);
bool IsApplicationFileRecorded(const std::string& manager, const std::string& application,
                               const std::string& file);

void ResetLocatorForTesting();

}  // namespace qel::locator
