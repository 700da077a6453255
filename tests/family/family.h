// What the tests of the family's programs together share: a scratch drive C with the program
// in C:\Apps\PM (ProgramFixture) and qel-databank and redodo in another folder, C:\Apps\Tools,
// as in a build (build/project-manager and build/bin) or an install.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_fixture.h"

namespace qel::family {

using Result = testing::ChildProcess::Result;
using Env = std::map<std::string, std::optional<std::string>>;

class FamilyTest : public testing::ProgramFixture {
 protected:
  static constexpr const char* kTools = "C:\\Apps\\Tools";
  static constexpr const char* kUserStatus = "C:\\Temp\\STATUS";

  FamilyTest();

  // Runs qel-databank or redodo from C:\Apps\Tools to its end (bounded), in the folder around
  // drive C unless cwd names another host folder.
  Result RunTool(const std::vector<std::string>& args, const Env& env = {},
                 const std::string& cwd = "");
  Result RunRedodo(const Env& env = {}, const std::string& cwd = "");

  // The drive paths of every file named STATUS (any letter case) on drive C, and outside it
  // in the folder the programs run in.
  std::vector<std::string> StatusFiles() const;
};

// How many lines text holds (each ended by "\n").
int LineCount(const std::string& text);

}  // namespace qel::family
