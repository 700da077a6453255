// The STATUS registry: which applications of the family are installed, where their programs
// are, whether they run, and a few facts about each, all kept in the STATUS databank.
//
// Every operation first locates the STATUS databank when that has not happened in this
// process (LocateStatusDatabank), which may hand an oversized STATUS databank to the repair
// program Redodo and wait for it. Every wait here is bounded by a constant below.
#pragma once

#include <chrono>
#include <string>

namespace qel::status {

// Diagnostic switch for "STATUS.log" (off; the program turns it on when QEL_LOG names
// "status").
extern bool StatusLogging;

// Leaves out the size guard of LocateStatusDatabank (off). The repair program turns it on:
// it must never hand STATUS to itself and wait for itself.
extern bool SizeGuardDisabled;

// ---- Constants
inline constexpr long long kStatusSizeLimit = 30720;      // the guard fires above this
inline constexpr long long kStatusRepairedLimit = 51200;  // the repair wait ends below this
inline constexpr int kRedodoWindowStyle = 6;              // minimized, without the focus
// Bounds of the waits the family leaves open.
inline constexpr int kRegistrationRounds = 5;  // RegisterApplication gives up after these
inline constexpr std::chrono::milliseconds kRegistrationPause{200};  // between two rounds
inline constexpr std::chrono::seconds kEnsureRunningLimit{60};
inline constexpr std::chrono::minutes kRepairWaitLimit{5};
// The waits sleep in steps of this length between their clock readings.
inline constexpr std::chrono::milliseconds kWaitStep{50};

// ---- Location
// The path of the STATUS databank ("" until located; never changes afterwards).
const std::string& StatusDatabankPath();
void LocateStatusDatabank();

// ---- Registration
void RegisterApplication(const std::string& name);
void RegisterAdditionalInfo(const std::string& name, const std::string& info_key,
                            const std::string& value);
void RegisterSelf(const std::string& name, const std::string& id_text,
                  const std::string& author_text);
void UnregisterApplication(const std::string& name);

// ---- Queries and launching
bool IsInstalled(const std::string& name);
bool IsRunning(const std::string& name);
std::string ApplicationRunPath(const std::string& name);
std::string RetrieveAdditionalInfo(const std::string& name, const std::string& info_key);
std::string LocalId();
void StartApplication(const std::string& name, int window_style);
void EnsureRunning(const std::string& name, int window_style);

// Puts the registry back to its state at program start (path, switches, bounds).
void ResetStatusForTesting();
// Replace kEnsureRunningLimit and kRepairWaitLimit until ResetStatusForTesting, so that a
// test of a program that never registers does not last a minute, and a test that runs the
// real repair program ends soon even when the repair goes wrong.
void SetEnsureRunningLimitForTesting(std::chrono::milliseconds limit);
void SetRepairWaitLimitForTesting(std::chrono::milliseconds limit);

}  // namespace qel::status
