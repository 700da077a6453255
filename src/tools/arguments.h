// The command line of qel-databank, read without touching anything.
//
//   qel-databank [OPTION]... COMMAND [ARGUMENT]...
//
// Options may stand before the command and among its arguments, as with git and coreutils:
// --dir DIR (or --dir=DIR), --json, --path, -h/--help and --version. "--" ends the options: every
// word after it is an argument, so a value such as "-x" follows a "--". Any other word that begins
// with "-" (other than "-" itself) before "--" is an unknown option, refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel::tool {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool json = false;
  bool path = false;  // --path (status): where the registry's STATUS is, instead of its table
  std::optional<std::string> dir;
  std::vector<std::string> words;  // the command and its arguments, options taken out
  std::string refusal;             // why the line is refused (a usage error); "" when it is not
};

CommandLine ReadCommandLine(const std::vector<std::string>& args);

}  // namespace qel::tool
