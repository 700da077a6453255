// A test binary as its own helper program. A child mode is a function of the test binary that
// a test runs as a process of its own, through ChildProcess, when it needs a second process
// doing something of ours (holding a lock, waiting for a close request):
//
//   QEL_CHILD_MODE(HoldLock) {               // args: the arguments the test gave
//     ...
//     return 0;                              // the process's exit status
//   }
//   ChildProcess holder(ChildModeLaunch("HoldLock", {"exclusive"}));
//
// The test binary's main (test_main.cc) runs the mode named on its command line instead of
// the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qel::testing {

using ChildModeFunction = int (*)(const std::vector<std::string>& args);

// Makes function the child mode called name (from a static initializer: QEL_CHILD_MODE).
bool RegisterChildMode(const char* name, ChildModeFunction function);

// What starts this binary in the child mode called name, with args.
ChildProcess::Launch ChildModeLaunch(const std::string& name,
                                     const std::vector<std::string>& args = {});

// The exit status of the child mode the command line names; nullopt when it names none.
std::optional<int> RunChildModeIfAsked(int argc, char** argv);

}  // namespace qel::testing

#define QEL_CHILD_MODE(name)                                            \
  static int QelChildMode_##name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool qel_child_mode_##name =            \
      ::qel::testing::RegisterChildMode(#name, QelChildMode_##name);    \
  static int QelChildMode_##name([[maybe_unused]] const std::vector<std::string>& args)
