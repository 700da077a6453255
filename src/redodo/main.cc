// redodo: the family's repair program for an oversized STATUS databank.
//
// It registers itself as "Redodo" (so that a program waiting for the repair sees it run),
// shrinks the STATUS databank without changing what any reader sees, stays marked running
// for at least two seconds (a waiting program looks only about once a second), and then
// marks itself no longer running. It exits non-zero, saying why on stderr, when STATUS
// still holds 51200 bytes or more afterwards or could not be rewritten.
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
#include "platform/clock.h"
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
    "Exit status: 0 done; 1 STATUS could not be rewritten or still holds 51200 bytes or more\n"
    "(or this text could not be written); 2 usage error (an argument). See redodo(1).\n";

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

  (void)registry.RegisterApplication(kName);
  const auto registered = platform::MonotonicNow();

  const std::string path = registry.StatusDatabankPath();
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

  int exit_code = 0;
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
