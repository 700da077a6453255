/*
 * Sets up the shared fixture for the family's programs: the constructor copies the built
 * qel-databank and redodo into C:\Apps\Tools, and RunTool and RunRedodo launch them from there
 * through one helper with a 90-second bound. StatusFiles searches everything under outside_.
 */
#include "family/family.h"

#include <algorithm>
#include <filesystem>

#include "common/text.h"

#ifndef QEL_DATABANK_BIN
#error "QEL_DATABANK_BIN must name the built qel-databank"
#endif
#ifndef QEL_REDODO
#error "QEL_REDODO must name the built redodo"
#endif

namespace qel::family {
namespace fs = std::filesystem;

FamilyTest::FamilyTest() : ProgramFixture(QEL_PROGRAM_PATH) {
  testing::PlaceProgram(QEL_DATABANK_BIN, drive_.Host(std::string(kTools) + "\\qel-databank"));
  testing::PlaceProgram(QEL_REDODO, drive_.Host(std::string(kTools) + "\\redodo"));
}

namespace {

Result RunFromTools(const std::string& program, const std::vector<std::string>& args,
                    const Env& env, const std::string& cwd) {
  testing::ChildProcess::Launch launch{.program = program, .args = args, .cwd = cwd};
  // Both variables are cleared first, so the caller's env, applied next, can still set them again.
  launch.env = {{"QEL_PROGRAM_DIR", std::nullopt}, {"QEL_LOG", std::nullopt}};
  for (const auto& [name, value] : env) launch.env[name] = value;
  return testing::ChildProcess::Run(launch, std::chrono::seconds(90));
}

}  // namespace

Result FamilyTest::RunTool(const std::vector<std::string>& args, const Env& env,
                           const std::string& cwd) {
  // An empty cwd means the folder outside_.
  return RunFromTools(drive_.Host(std::string(kTools) + "\\qel-databank"), args, env,
                      cwd.empty() ? outside_ : cwd);
}

Result FamilyTest::RunRedodo(const Env& env, const std::string& cwd) {
  return RunFromTools(drive_.Host(std::string(kTools) + "\\redodo"), {}, env,
                      cwd.empty() ? outside_ : cwd);
}

std::vector<std::string> FamilyTest::StatusFiles() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(outside_)) {
    // The name is matched in any letter case, so "status" counts too.
    if (EqualsIgnoreCase(entry.path().filename().string(), "STATUS")) {
      found.push_back(entry.path().string());
    }
  }
  // Sorting keeps comparisons independent of directory iteration order.
  std::sort(found.begin(), found.end());
  return found;
}

int LineCount(const std::string& text) {
  // Only '\n' is counted, so "a\nb" gives 1.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace qel::family
