// A test seam for the environment module: pretend the running program lives elsewhere.
#pragma once

#include <string>

namespace qel::platform {

// Makes ExecutableDirectory and ExecutableName describe the program file at host_path (a host
// path, which need not exist); "" restores the real one.
void SetExecutablePathForTesting(const std::string& host_path);

}  // namespace qel::platform
