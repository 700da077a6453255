// qel-databank: reads and fixes the family's databanks and shows the STATUS registry from the
// command line, on the very store and registry code the program runs.
//
// Output is made for scripts: a command prints its values on stdout and nothing else; every
// complaint is one line on stderr beginning with "qel-databank: ". Exit status: see
// output.h (0 success, 1 not found, 2 usage, 3 write failed, 4 and 5 edit not saved).
//
// Start-up does only what the command needs: the store starts when the command runs, and get
// and set never locate STATUS.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/program_arguments.h"
#include "common/text.h"
#include "modules/modules.h"
#include "modules/start_up.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/standard_streams.h"
#include "status/status.h"
#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/output.h"

namespace qel::tool {
namespace {

// The environment variable naming the program folder when --dir is not given.
constexpr const char* kProgramDirVariable = "QEL_PROGRAM_DIR";

// The program folder that databank names resolve against: dir (a drive path or a host path),
// without a trailing separator unless it is a drive root; the exit code after the complaint
// when it names no folder.
std::optional<int> ProgramFolderOf(const std::string& dir, std::string& folder) {
  if (HasLineBreak(dir) || Trim(dir).empty()) {
    return Fail(kUsage, "program folder " + Shown(dir) + " is not a folder name");
  }
  folder = IsHostPath(dir) ? platform::DrivePathOf(dir) : Trim(dir);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') &&
         !(folder.size() == 3 && folder[1] == ':')) {
    folder.pop_back();
  }
  if (!platform::DirectoryExists(folder)) {
    return Fail(kNotFound,
                "program folder " + Shown(dir) + " (" + DriveAndHost(folder) + ") not found");
  }
  return std::nullopt;
}

int Main(int argc, char** argv) {
  const CommandLine line = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.refusal.empty()) return Fail(kUsage, line.refusal);
  const Command* command = line.words.empty() ? nullptr : FindCommand(line.words[0]);
  if (!line.words.empty() && !command) {
    return Fail(kUsage, "unknown command " + Shown(line.words[0]) + " (see 'qel-databank --help')");
  }
  // Help and the release are answered before anything is looked at.
  if (line.help) {
    return Print(command && command->run ? CommandHelpText(*command) : OverviewText());
  }
  if (line.version) return Print(VersionText(kProgram));
  if (!command) return Fail(kUsage, "no command given (see 'qel-databank --help')");
  std::vector<std::string> rest(line.words.begin() + 1, line.words.end());
  if (!command->run) return RunHelp(rest);
  if (line.json && !command->takes_json) {
    return Fail(kUsage, "--json applies to list and status, not to " + std::string(command->name));
  }
  if (line.path && command->name != "status") {
    return Fail(kUsage, "--path applies to status, not to " + std::string(command->name));
  }
  if (rest.size() != command->arg_count) {
    return Fail(kUsage, std::string(command->name) + " takes " +
                            (command->arg_count == 0 ? std::string("no arguments")
                                                     : std::string(command->synopsis)) +
                            "; usage: " + CommandUsage(*command));
  }

  std::optional<std::string> dir = line.dir;
  if (!dir) {
    const std::string from_env = platform::EnvironmentVariable(kProgramDirVariable);
    if (!from_env.empty()) dir = from_env;
  }
  std::string program_folder = platform::ExecutableDirectory();
  if (dir) {
    if (auto code = ProgramFolderOf(*dir, program_folder)) return *code;
  }

  // The modules a family program has, acting for the program folder (the tool only reads
  // STATUS: no size guard).
  ModuleOptions options = ModuleOptionsFromEnvironment(program_folder);
  options.registry.size_guard = false;
  Modules modules(options);
  modules.store().Start();
  // A relative temporary folder replaced in C:\FileLoc is said whatever the command (one that
  // is gone matters only to a rewrite, whose own failure names it).
  if (auto replaced = ReplacedFolderLine(modules.store())) (void)Fail(kOk, *replaced);

  Context context{modules.store(),
                  modules.registry(),
                  std::move(rest),
                  line.json,
                  platform::StandardOutputIsTerminal(),
                  line.path};
  return command->run(context);
}

}  // namespace
}  // namespace qel::tool

int main(int argc, char** argv) {
  int code = qel::tool::kWriteFailed;
  try {
    code = qel::tool::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // The store refuses what it cannot hold; should memory run out elsewhere all the same,
    // that is one line and an exit status, not an abort.
    code = qel::tool::Fail(qel::tool::kWriteFailed, "out of memory");
  }
  std::fflush(stdout);
  return code;
}
