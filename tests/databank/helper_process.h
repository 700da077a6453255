// Starting the helper program (databank_helper) as real processes, through ChildProcess.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qel::databank::testing {

using qel::testing::ChildProcess;

// What starts the helper with args.
inline ChildProcess::Launch Helper(const std::vector<std::string>& args) {
  return {.program = qel::testing::BuiltProgram(DATABANK_HELPER), .args = args};
}

// Runs the helper to its end (at most timeout); its exit status (see ChildProcess::Result).
inline int RunHelper(const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return ChildProcess::Run(Helper(args), timeout).code;
}

}  // namespace qel::databank::testing
