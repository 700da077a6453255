// redodo: the family's repair program for an oversized STATUS databank.
//
// It registers itself as "Redodo" (so that a program waiting for the repair sees it run),
// shrinks the STATUS databank without changing what any reader sees, stays marked running
// for at least two seconds (a waiting program looks only about once a second), and then
// marks itself no longer running. It exits non-zero, saying why on stderr, when STATUS
// still holds 51200 bytes or more afterwards or could not be rewritten, and without touching
// anything when STATUS cannot be read (a folder, a looping link, no access), when the folder
// recorded for it is gone, or when the family's temporary folder is gone. A STATUS that does
// not exist yet in an existing folder is a first run: registration creates it.
//
// No arguments. QEL_LOG=status,interface,databank switches the diagnostic logs on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include "common/text.h"
#include "databank/store.h"
#include "modules/modules.h"
#include "modules/start_up.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "status/status.h"
#include "usage_log/usage_log.h"

namespace {

using namespace qel;

constexpr const char* kName = "Redodo";
constexpr std::chrono::seconds kLeastRunningTime{2};
constexpr std::chrono::milliseconds kSleepStep{100};

std::int64_t LengthOf(const std::string& path) { return platform::FileLength(path).value_or(0); }

// "C:\Temp\STATUS (/home/u/.local/share/qel/drive_c/Temp/STATUS)".
std::string BothPaths(const std::string& drive_path) {
  return drive_path + " (" + platform::HostPathOf(drive_path).value_or("drive not mapped") + ")";
}

// The folder part of a drive path ("C:\Temp" for "C:\Temp\STATUS", "C:\" for "C:\STATUS").
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  return path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
}

// Why the STATUS databank at path cannot be repaired, or "" when it can: it can be read, or
// it does not exist yet in a folder that does.
std::string WhyNotRepairable(databank::Store& store, const std::string& path) {
  const Status readable = store.Inspect(path);
  if (readable) return "";
  const Failure& failure = readable.failure();
  if (failure.kind == FailureKind::kNotFound) {
    if (platform::DirectoryExists(FolderOf(path))) return "";
    return "the folder of the STATUS databank " + BothPaths(path) +
           " does not exist: create it, or remove the entry \"STATUS\" of C:\\FileLoc";
  }
  return "the STATUS databank cannot be read: " + failure.Text() + " (" +
         platform::HostPathOf(path).value_or("drive not mapped") + ")";
}

void Say(const std::string& line) { std::cerr << "redodo: " << line << "\n"; }

}  // namespace

int main() {
  // The size guard would hand STATUS to Redodo, that is to this very program.
  ModuleOptions options = ModuleOptionsFromEnvironment(platform::ExecutableDirectory());
  options.registry.size_guard = false;
  Modules modules(options);
  databank::Store& store = modules.store();
  status::Registry& registry = modules.registry();
  store.Start();
  if (auto line = ReplacedFolderLine(store)) Say(*line);
  if (auto line = UnusableFolderLine(store)) {
    Say(*line);
    return 1;
  }

  (void)registry.LocateStatusDatabank();
  const std::string path = registry.StatusDatabankPath();
  if (const std::string why = WhyNotRepairable(store, path); !why.empty()) {
    Say(why);
    return 1;
  }

  int exit_code = 0;
  if (const Status registered = registry.RegisterApplication(kName); !registered) {
    Say("could not register in the STATUS databank " + BothPaths(path) + ": " +
        registered.failure().Text());
    exit_code = 1;
  }
  const auto registered = platform::MonotonicNow();
  if (auto line = FirstStartLine(store)) Say(*line);

  const std::int64_t before = LengthOf(path);
  const databank::WriteResult compaction = store.Compact(path);
  const std::int64_t compacted = LengthOf(path);
  if (options.registry.status_logging) {
    modules.usage_log().Write(status::kStatusLogName, "Redodo compacted STATUS databank [" + path +
                                                          "] from [" + Decimal(before) + "] to [" +
                                                          Decimal(compacted) + "] bytes");
  }

  for (auto now = platform::MonotonicNow(); now - registered < kLeastRunningTime;
       now = platform::MonotonicNow()) {
    const auto remaining = kLeastRunningTime - (now - registered);
    platform::SleepFor(std::min<std::chrono::nanoseconds>(remaining, kSleepStep));
  }
  (void)registry.UnregisterApplication(kName);

  if (compaction.failed()) {
    std::cerr << "redodo: the STATUS databank [" << path
              << "] could not be rewritten: " << compaction.failure->Text() << "\n";
    exit_code = 1;
  }
  const std::int64_t after = LengthOf(path);
  if (after >= status::kStatusRepairedLimit) {
    std::cerr << "redodo: the STATUS databank [" << path << "] still holds " << after << " bytes, "
              << status::kStatusRepairedLimit << " or more.\n";
    exit_code = 1;
  }
  return exit_code;
}
