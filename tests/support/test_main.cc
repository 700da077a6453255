// The main of every test binary: GoogleTest's, unless the command line names a child mode
// (child_mode.h), which then runs instead of the tests.
#include <gtest/gtest.h>

#include "support/child_mode.h"

int main(int argc, char** argv) {
  if (const std::optional<int> code = qel::testing::RunChildModeIfAsked(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
