// A test seam of the scan: run code of a test's own when the scan comes to a file, so that a
// test can make other programs write at that very moment.
#pragma once

#include <functional>
#include <string>

namespace qel::window {

// hook(directory, index) runs before the scan looks at the file at index of the listed
// folder (directory as the file list shows it); an empty hook turns it off.
void SetFileHookForTesting(std::function<void(const std::string& directory, int index)> hook);

}  // namespace qel::window
