// The commands of qel-databank and their help.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "databank/store.h"
#include "status/status.h"

namespace qel::tool {

// What a command works on: the process's store and registry, its arguments, and how it
// prints.
struct Context {
  databank::Store& store;
  status::Registry& registry;
  std::vector<std::string> args;
  bool json = false;      // --json: print a JSON document
  bool terminal = false;  // stdout is a terminal: control bytes of databanks are spelled out
  bool path = false;      // --path (status): where STATUS is, instead of its table
  const std::string& operator[](std::size_t i) const { return args[i]; }
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the arguments, as in "DATABANK KEY VALUE"
  std::size_t arg_count;
  bool takes_json;           // whether --json applies
  std::string_view summary;  // one line for the overview
  std::string_view details;  // the rest of the command's help
  int (*run)(Context& context);
};

const std::vector<Command>& Commands();
const Command* FindCommand(std::string_view name);

// "qel-databank [--dir DIR] get DATABANK KEY".
std::string CommandUsage(const Command& c);
// The texts of --help, 'help COMMAND' and --version.
std::string OverviewText();
std::string CommandHelpText(const Command& c);
// The help command: the overview, or the help of the one command named.
int RunHelp(const std::vector<std::string>& args);

// Whether a command argument names a host path ("/x", "./x", "../x", ".", "..").
bool IsHostPath(std::string_view text);
bool HasLineBreak(std::string_view text);

// An application of the STATUS registry, as status shows it.
struct Application {
  std::string name;
  bool running = false;
  std::string path;        // "" when not recorded
  std::string last_login;  // "MM-DD-YYYY HH:MM:SS", or "" when not recorded
};
// The applications that STATUS's entries record: one per "<name> running" entry, in file
// order.
std::vector<Application> ApplicationsOf(const std::vector<databank::Entry>& entries);

}  // namespace qel::tool
