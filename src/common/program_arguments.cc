/*
 * Reads the command line of a no-argument program and builds its version answer.
 */
#include "common/program_arguments.h"

#include "common/version.h"

namespace qel {

ProgramArguments ReadProgramArguments(const std::vector<std::string>& arguments) {
  ProgramArguments read;
  // Only the first argument decides: "--help x" asks for help, while "x --help" is refused with
  // "x".
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      read.request = ProgramRequest::kHelp;
      return read;
    }
    if (argument == "--version") {
      read.request = ProgramRequest::kVersion;
      return read;
    }
    read.request = ProgramRequest::kRefused;
    read.refused = argument;
    return read;
  }
  // No arguments leave the default request, kRun.
  return read;
}

std::string VersionText(std::string_view program) {
  return std::string(program) + " (QEL Project Manager v100) " + kVersion + "\n";
}

}  // namespace qel
