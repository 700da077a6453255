// qel-databank: reads and fixes the family's databanks and shows the STATUS registry from the
// command line, on the very store and registry code the program runs.
//
// Output is made for scripts: a command prints its values on stdout and nothing else; every
// complaint is one line on stderr beginning with "qel-databank: ". Exit status: see
// output.h (0 success, 1 not found, 2 usage, 3 write failed).
//
// Start-up does only what the command needs: the store starts when the command runs, and get
// and set never locate STATUS.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "modules/modules.h"
#include "modules/start_up.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "status/status.h"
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
    return Fail(kNotFound, "program folder " + Shown(dir) + " not found");
  }
  return std::nullopt;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  std::optional<std::string> dir;
  // Options come before the command, so that values beginning with "-" pass as values.
  while (i < args.size() && args[i].starts_with("-")) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      PrintOverview();
      return kOk;
    }
    if (option == "--dir") {
      if (i + 1 >= args.size()) return Fail(kUsage, "--dir needs a folder");
      dir = args[i + 1];
      i += 2;
    } else if (option.starts_with("--dir=")) {
      dir = option.substr(6);
      ++i;
    } else if (option == "--") {
      ++i;
      break;
    } else {
      return Fail(kUsage, "unknown option " + Shown(option) + " (see 'qel-databank --help')");
    }
  }
  if (i >= args.size()) return Fail(kUsage, "no command given (see 'qel-databank --help')");
  const Command* command = FindCommand(args[i]);
  if (!command) {
    return Fail(kUsage, "unknown command " + Shown(args[i]) + " (see 'qel-databank --help')");
  }
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    PrintCommandHelp(*command);
    return kOk;
  }
  // help and status check their optional arguments themselves.
  if (command->name != "help" && command->name != "status" && rest.size() != command->arg_count) {
    return Fail(kUsage, std::string(command->name) + " takes " +
                            (command->arg_count == 0 ? std::string("no arguments")
                                                     : std::string(command->synopsis)) +
                            "; usage: " + CommandUsage(*command));
  }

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
  if (command->name != "help") {
    modules.store().Start();
    // A relative temporary folder replaced in C:\FileLoc is said whatever the command (one
    // that is gone matters only to a rewrite, whose own failure names it).
    if (auto line = ReplacedFolderLine(modules.store())) (void)Fail(kOk, *line);
  }

  Context context{modules.store(), modules.registry(), std::move(rest)};
  return command->run(context);
}

}  // namespace
}  // namespace qel::tool

int main(int argc, char** argv) {
  const int code = qel::tool::Main(argc, argv);
  std::fflush(stdout);
  return code;
}
