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
// No arguments: --help and --version print and end, touching nothing; any other argument is
// a usage error (exit status 2). QEL_LOG=status,interface,databank switches the diagnostic
// logs on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_arguments.h"
#include "common/text.h"
#include "databank/store.h"
#include "modules/modules.h"
#include "modules/start_up.h"
#include "platform/clock.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/standard_streams.h"
#include "status/status.h"
#include "usage_log/usage_log.h"

namespace {

using namespace qel;

constexpr const char* kName = "Redodo";
constexpr std::chrono::seconds kLeastRunningTime{2};
constexpr std::chrono::milliseconds kSleepStep{100};

std::int64_t LengthOf(const std::string& path) { return platform::FileLength(path).value_or(0); }

constexpr const char* kProgram = "redodo";

constexpr std::string_view kHelp =
    "Usage: redodo [--help | --version]\n"
    "\n"
    "The family's repair program for an oversized STATUS databank: registers itself as\n"
    "Redodo in STATUS, compacts STATUS without changing what any reader sees (blank lines,\n"
    "lines without key or value, later lines of a key and filling spaces go), stays marked\n"
    "running for at least 2 seconds, then marks itself not running. The family's programs\n"
    "start it when STATUS grows past 30720 bytes. It takes no arguments.\n"
    "\n"
    "  -h, --help   print this help and end\n"
    "  --version    print the release and end\n"
    "\n"
    "Exit status: 0 done; 1 STATUS could not be read, registered in or rewritten, still holds\n"
    "51200 bytes or more, or its folder or the family's temporary folder is gone (or this\n"
    "text could not be written); 2 usage error (an argument). See redodo(1).\n";

// Answers --help and --version, and refuses any other argument, before anything else runs:
// no file, databank or drive is touched. The exit status.
int AnswerArguments(const ProgramArguments& arguments) {
  if (arguments.request == ProgramRequest::kRefused) {
    std::fprintf(stderr, "%s: unknown argument \"%s\"; it takes none (see '%s --help')\n", kProgram,
                 arguments.refused.c_str(), kProgram);
    return kUsageExitStatus;
  }
  const std::string text =
      arguments.request == ProgramRequest::kHelp ? std::string(kHelp) : VersionText(kProgram);
  const Status written = platform::WriteStandardOutput(text);
  if (written) return 0;
  std::fprintf(stderr, "%s: %s\n", kProgram, written.failure().Text().c_str());
  return 1;
}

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

int main(int argc, char** argv) {
  const ProgramArguments arguments =
      ReadProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (arguments.request != ProgramRequest::kRun) return AnswerArguments(arguments);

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
