// The command line of a family program that takes no arguments (qel-project-manager, redodo).
//
// Such a program runs only when it is given no argument. "--help" ("-h") and "--version"
// are answered before anything else happens: the program prints and ends, having touched no
// file, no databank and no drive. Anything else is refused, as plainly: exit status 2.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

enum class ProgramRequest {
  kRun,      // no arguments: the program's normal run
  kHelp,     // --help or -h
  kVersion,  // --version
  kRefused,  // anything else: a usage error
};

struct ProgramArguments {
  ProgramRequest request = ProgramRequest::kRun;
  std::string refused;  // the first argument refused (kRefused)
};

// What the arguments (without the program's own name) ask for, read in order: the first
// argument that is not --help, -h or --version is refused.
ProgramArguments ReadProgramArguments(const std::vector<std::string>& arguments);

// The answer to --version: "name (QEL Project Manager v100) 1.0.0" and a line end.
std::string VersionText(std::string_view program);

// The exit status of a usage error, the same for every program of the family.
inline constexpr int kUsageExitStatus = 2;

}  // namespace qel
