// What tests do to host files directly, as another program of the family or a person would,
// where the two systems differ.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qel::testing {

// The names in a host folder as it lists them, hidden ones included, in byte order.
std::vector<std::string> NamesIn(const std::string& host_folder);

// Makes the file one that listings skip. On Linux that is a name beginning with "."
// (REQUIRES), on Windows the hidden attribute, which this sets.
void MarkHidden(const std::string& host_path);

// Puts the file from in the place of the file to in one step, as another program of the family
// replaces a databank: a rename on Linux; on Windows ReplaceFileW, which (unlike a rename)
// works while others hold the file open with delete sharing. Fails the test when it cannot.
void ReplaceHostFile(const std::string& from, const std::string& to);

// The modification time of a host file, and setting it, to the system's own precision
// (std::filesystem keeps whole seconds only on Windows).
std::filesystem::file_time_type ModificationTimeOf(const std::string& host_path);
void SetModificationTimeOf(const std::string& host_path, std::filesystem::file_time_type time);

// Makes a read-only file stay unchanged for this process even when it may write anything:
// root on Linux, whom permissions do not hold off, gets the immutable attribute in the way
// (undone with on = false). True when the file is held so: always on Windows (the read-only
// attribute holds off every writer) and for a process that is not root on Linux.
bool KeepReadOnlyForEveryone(const std::string& host_path, bool on);

// Waits until process pid holds the host file open; false when it did not within 10 seconds.
// Linux shows it in /proc/<pid>/fd. Windows shows no other process's open files cheaply: there
// it waits a second, which a process about to open the file needs at most.
bool WaitUntilOpenIn(int pid, const std::string& host_path);

}  // namespace qel::testing
