// Test seams of the environment module: pretend the running program lives elsewhere, and
// change the environment.
#pragma once

#include <optional>
#include <string>

namespace qel::platform {

// Sets an environment variable of this process (nullopt removes it), for this process's own
// readers (EnvironmentVariable, std::getenv) and for the programs it starts.
void SetEnvironmentVariableForTesting(const std::string& name,
                                      const std::optional<std::string>& value);

// Makes ExecutableDirectory and ExecutableName describe the program file at host_path (a host
// path, which need not exist); "" restores the real one.
void SetExecutablePathForTesting(const std::string& host_path);

}  // namespace qel::platform
