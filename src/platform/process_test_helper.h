// A test seam for the process module: starting a program without starting one.
#pragma once

#include <functional>
#include <vector>

#include "platform/drive_path.h"
#include "platform/failure.h"
#include "platform/process.h"

namespace qel::platform {

// What StartProgram does instead of starting a process: it is called with StartProgram's
// arguments, and its answer is StartProgram's. An empty function restores real starts.
using ProgramStarter = std::function<Status(const MappedPath& program, int window_style,
                                            const std::vector<EnvironmentEntry>& extra)>;
void SetProgramStarterForTesting(ProgramStarter starter);

}  // namespace qel::platform
