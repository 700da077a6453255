/*
 * Keeps a table of child modes, by name, that registrations fill during static initialization, and
 * lets a test binary start itself again in one of them. ChildModeLaunch builds a launch of the
 * running program whose first argument names the mode, followed by the caller's arguments.
 * RunChildModeIfAsked, given main's arguments, recognises that first argument, looks the name up
 * and runs the function with the arguments after it.
 */
#include "support/child_mode.h"

#include <cstdio>
#include <map>
#include <string_view>

namespace qel::testing {
namespace {

constexpr std::string_view kOption = "--qel-child-mode=";

// A function-local static, so registrations made from other files' static initializers find the
// map built, whatever order those initializers run in.
std::map<std::string, ChildModeFunction>& Modes() {
  static std::map<std::string, ChildModeFunction> modes;
  return modes;
}

}  // namespace

bool RegisterChildMode(const char* name, ChildModeFunction function) {
  // False when the name is taken; the function registered first stays.
  return Modes().emplace(name, function).second;
}

ChildProcess::Launch ChildModeLaunch(const std::string& name,
                                     const std::vector<std::string>& args) {
  ChildProcess::Launch launch;
  launch.program = ChildProcess::ThisProgram();
  launch.args.push_back(std::string(kOption) + name);
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  return launch;
}

std::optional<int> RunChildModeIfAsked(int argc, char** argv) {
  // Only argv[1] is looked at: "--qel-child-mode=Hang" there selects "Hang", while the same text
  // later on the line selects nothing.
  if (argc < 2 || !std::string_view(argv[1]).starts_with(kOption)) return std::nullopt;
  const std::string name(std::string_view(argv[1]).substr(kOption.size()));
  const auto mode = Modes().find(name);
  if (mode == Modes().end()) {
    std::fprintf(stderr, "no child mode [%s] in this test binary\n", name.c_str());
    // An unknown name still ends the process, with status 2.
    return 2;
  }
  ChildProcess::UseBytesOnStandardStreams();
  return mode->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace qel::testing
