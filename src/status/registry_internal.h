// What the three parts of the STATUS registry share: the located path, its log and the
// report of a reached bound.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qel::status::internal {

// StatusDatabankPath, writable.
std::string& StatusPath();
// Locates the STATUS databank when that has not happened in this process.
void LocateIfNeeded();

// One line of "STATUS.log" while StatusLogging is on.
void Log(std::string_view text);
// A wait or a retry gave up: the line goes to "STATUS.log" (while StatusLogging is on) and
// always to stderr, and the caller goes on.
void ReportBound(std::string_view text);

// Reads and writes of the STATUS databank (located first when needed).
std::string Query(const std::string& key);
void Set(const std::string& key, const std::string& value);

// The bound of EnsureRunning's wait in force (kEnsureRunningLimit unless a test changed it).
std::chrono::milliseconds& EnsureRunningLimit();

// "Yes" in any letter case, with blanks around it or not.
bool MeansRunning(std::string_view value);

}  // namespace qel::status::internal
