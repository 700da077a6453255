// The STATUS registry: which applications of the family are installed, where their programs
// are, whether they run, and a few facts about each, all kept in the STATUS databank.
//
// One Registry per process, made by the program's main after the store and the usage log
// and installed with Registry::Scope for the free operations below. Every operation first
// locates the STATUS databank when that has not happened in this process
// (LocateStatusDatabank), which may hand an oversized STATUS databank to the repair program
// Redodo and wait for it. Every wait here is bounded by a constant below.
//
// Error handling: the queries answer "" or false when STATUS cannot be read. The operations
// that write return the first failure met (Status); none raises an error, and each goes on
// with its next step after a failure, as the family does.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/installed.h"
#include "databank/store.h"
#include "platform/failure.h"
#include "usage_log/usage_log.h"

namespace qel::status {

// ---- Constants
inline constexpr const char* kStatusKey = "STATUS";  // its key in the root databank
// Its file name in the temporary folder when the root databank names none.
inline constexpr const char* kDefaultStatusName = "\\STATUS";
inline constexpr const char* kStatusLogName = "STATUS.log";  // the registry's usage log
inline constexpr const char* kRepairProgram = "Redodo";      // the family's repair program
inline constexpr long long kStatusSizeLimit = 30720;         // the guard fires above this
inline constexpr long long kStatusRepairedLimit = 51200;     // the repair wait ends below this
inline constexpr int kRedodoWindowStyle = 6;                 // minimized, without the focus
// Bounds of the waits the family leaves open.
inline constexpr int kRegistrationRounds = 5;  // RegisterApplication gives up after these
inline constexpr std::chrono::milliseconds kRegistrationPause{200};  // between two rounds
inline constexpr std::chrono::seconds kEnsureRunningLimit{60};
inline constexpr std::chrono::minutes kRepairWaitLimit{5};
// The waits sleep in steps of this length between their clock readings.
inline constexpr std::chrono::milliseconds kWaitStep{50};

struct RegistryOptions {
  // The program path that registration records: folder, "\", name, ".EXE" ("" for the
  // running program's own).
  std::string program_path{};
  bool status_logging = false;  // write "STATUS.log"
  // The size guard of LocateStatusDatabank. The repair program turns it off: it must never
  // hand STATUS to itself and wait for itself.
  bool size_guard = true;
  std::chrono::milliseconds ensure_running_limit = kEnsureRunningLimit;
  std::chrono::milliseconds repair_wait_limit = kRepairWaitLimit;
};

class Registry {
 public:
  Registry(databank::Store& store, usage_log::UsageLog& log, RegistryOptions options);

  // ---- Location
  // The path of the STATUS databank ("" until located; never changes afterwards).
  const std::string& StatusDatabankPath() const { return status_path_; }
  Status LocateStatusDatabank();

  // ---- Registration
  Status RegisterApplication(const std::string& name);
  Status RegisterAdditionalInfo(const std::string& name, const std::string& info_key,
                                const std::string& value);
  Status RegisterSelf(const std::string& name, const std::string& id_text,
                      const std::string& author_text);
  Status UnregisterApplication(const std::string& name);

  // ---- Queries and launching
  bool IsInstalled(const std::string& name);
  bool IsRunning(const std::string& name);
  std::string ApplicationRunPath(const std::string& name);
  std::string RetrieveAdditionalInfo(const std::string& name, const std::string& info_key);
  std::string LocalId();
  Status StartApplication(const std::string& name, int window_style);
  void EnsureRunning(const std::string& name, int window_style);

  const RegistryOptions& options() const { return options_; }

  // Installs this object as the process's for the free operations while the scope lives.
  class Scope;

 private:
  Status LocateIfNeeded();
  // One line of "STATUS.log" while its logging is on.
  void Log(std::string_view text);
  // A wait or a retry gave up, or a recorded value had to be replaced: the line goes to
  // "STATUS.log" (while its logging is on) and always to stderr, and the caller goes on.
  void ReportBound(std::string_view text);
  // Reads and writes of the STATUS databank (located first when needed).
  std::string Query(const std::string& key);
  Status Set(const std::string& key, const std::string& value);
  // The size guard and the repair wait of LocateStatusDatabank.
  void SizeGuard();
  void RepairWait();
  std::int64_t StatusFileLength() const;

  databank::Store& store_;
  usage_log::UsageLog& log_;
  RegistryOptions options_;
  std::string status_path_;  // StatusDatabankPath
};

class Registry::Scope : public Installation<Registry> {
 public:
  explicit Scope(Registry& object);
};

// The registry installed by Registry::Scope. REQUIRES: one is installed.
Registry& ProcessRegistry();

// "Yes" in any letter case, with blanks around it or not.
bool MeansRunning(std::string_view value);

// ---- The operations on the process's registry
const std::string& StatusDatabankPath();
Status LocateStatusDatabank();
Status RegisterApplication(const std::string& name);
Status RegisterAdditionalInfo(const std::string& name, const std::string& info_key,
                              const std::string& value);
Status RegisterSelf(const std::string& name, const std::string& id_text,
                    const std::string& author_text);
Status UnregisterApplication(const std::string& name);
bool IsInstalled(const std::string& name);
bool IsRunning(const std::string& name);
std::string ApplicationRunPath(const std::string& name);
std::string RetrieveAdditionalInfo(const std::string& name, const std::string& info_key);
std::string LocalId();
Status StartApplication(const std::string& name, int window_style);
void EnsureRunning(const std::string& name, int window_style);

}  // namespace qel::status
