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
//
// Starting programs: STATUS names the programs that StartApplication, EnsureRunning and the
// size guard start, as the user who runs us. A program is started only when both the STATUS
// databank and the program file are trusted (platform/trust.h: no account but the user, root
// and the accounts named in QEL_TRUSTED_USERS can change them). Otherwise nothing starts, one
// line names the file and the reason (stderr, and "STATUS.log" while that log is on), and
// nothing waits for the program. The size guard never starts the program file it runs from,
// and a program that it started (kRepairStartVariable) never starts the repair program.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/installed.h"
#include "databank/store.h"
#include "platform/drive_path.h"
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
// Set (to "1") in the environment of the program the size guard starts to repair STATUS. A
// program that finds it set never starts the repair program itself: a "Redodo path" that
// names a program of ours would otherwise start copies without end.
inline constexpr const char* kRepairStartVariable = "QEL_STARTED_FOR_REPAIR";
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
  // Starts the program recorded for name, when it and STATUS are trusted; a refusal is a
  // Failure of kind kInvalid, said in one line.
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
  // A program was not started: the same two places.
  void ReportRefusal(const std::string& name, const std::string& why);
  // Whether STATUS and the program file may decide what we start (platform/trust.h).
  Status CheckStartTrusted(const platform::MappedPath& program);
  // Why the size guard may not start the repair program; ok when it may.
  Status MayStartRepair();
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
  // Set by the size guard while EnsureRunning starts the repair program: the start hands
  // kRepairStartVariable to it.
  bool starting_repair_ = false;
  // Whether the last StartApplication refused to start (nothing to wait for then).
  bool start_refused_ = false;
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
