// The commands of qel-databank and their help.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "databank/store.h"
#include "status/status.h"

namespace qel::tool {

// What a command works on: the process's store and registry, and its arguments.
struct Context {
  databank::Store& store;
  status::Registry& registry;
  std::vector<std::string> args;
  const std::string& operator[](std::size_t i) const { return args[i]; }
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the arguments, as in "DATABANK KEY VALUE"
  std::size_t arg_count;
  std::string_view summary;  // one line for the overview
  std::string_view details;  // the rest of the command's help
  int (*run)(Context& context);
};

const std::vector<Command>& Commands();
const Command* FindCommand(std::string_view name);

// "qel-databank [--dir DIR] get DATABANK KEY".
std::string CommandUsage(const Command& c);
void PrintOverview();
void PrintCommandHelp(const Command& c);

// Whether a command argument names a host path ("/x", "./x", "../x", ".", "..").
bool IsHostPath(std::string_view text);
bool HasLineBreak(std::string_view text);

}  // namespace qel::tool
