// LeakSanitizer over full runs of the tool and the program, in the sanitized build.
//
// The tool ends by returning from main, where LeakSanitizer checks at exit. The program ends
// at once (_exit) from its close handler, which would skip that check; it runs the check
// itself first (platform/leak_check.h) and ends with status 23 on a leak. Either way a leak
// shows as a non-zero exit status and a report on stderr. Elsewhere these tests skip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hardening.h"
#include "support/program_fixture.h"
#include "support/scratch.h"

#ifndef QEL_PROGRAM_PATH
#error "QEL_PROGRAM_PATH must name the built program"
#endif
#ifndef QEL_LSAN_SUPPRESSIONS
#error "QEL_LSAN_SUPPRESSIONS must name the LeakSanitizer suppressions file"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_SANITIZED 1
#endif
#endif

namespace qel::hardening {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class LeakCheckTest : public qel::testing::ProgramFixture {
 protected:
  LeakCheckTest() : ProgramFixture(QEL_PROGRAM_PATH) {}
  void SetUp() override {
#ifndef QEL_SANITIZED
    GTEST_SKIP() << "LeakSanitizer runs in the sanitized build (ctest --preset asan) only";
#endif
    // On, whatever the environment of the test run says.
    drive_.SetEnv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1");
    drive_.SetEnv("LSAN_OPTIONS",
                  std::string("suppressions=") + QEL_LSAN_SUPPRESSIONS + ":print_suppressions=0");
    drive_.SetEnv("QEL_PROGRAM_DIR", "C:\\Apps\\PM");
    drive_.SetEnv("QEL_LOG", "all");  // the log code runs too
    drive_.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\nSTATUS=C:\\Apps\\PM\\STATUS\r\n");
    fs::create_directories(drive_.Host("C:\\TEMP"));
    drive_.Write("C:\\Apps\\Alpha\\Alpha.EXE", "x");
    drive_.Write("C:\\Apps\\PM\\STATUS",
                 "Local ID=7\r\nAlpha running=No\r\nAlpha path="
                 "C:\\Apps\\Alpha\\Alpha.EXE\r\nAlpha ID=alpha\r\n");
  }
};

TEST_F(LeakCheckTest, EveryCommandOfTheTool) {
  drive_.SetEnv("VISUAL", std::nullopt);
  drive_.SetEnv("EDITOR", "true");  // edit: an editor that changes nothing
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"set", "Data", "k", "v"},
                                             {"set", "Data", "k", "a wider value"},
                                             {"append", "Data", "File", "x"},
                                             {"get", "Data", "k"},
                                             {"list", "Data"},
                                             {"list", "--json", "Data"},
                                             {"edit", "Data"},
                                             {"lines", "Data"},
                                             {"rm", "Data", "k"},
                                             {"ensure", "Data"},
                                             {"compact", "Data"},
                                             {"path", "Data"},
                                             {"status"},
                                             {"status", "--json"},
                                             {"get", "Missing", "k"},
                                             {"set", "Q:\\Data", "k", "v"},
                                             {"--help"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = RunTool(args);
    EXPECT_THAT(r.err, Not(HasSubstr("LeakSanitizer"))) << r;
    EXPECT_NE(r.code, 23) << r;
    EXPECT_LT(r.code, 4) << r;
  }
}

TEST_F(LeakCheckTest, FullRunOfTheProgram) {
  Start();
  ASSERT_NO_FATAL_FAILURE(WaitForRecord("Project", "Full name", "QEL Project Manager v100"));
  EXPECT_EQ(ValueIn(drive_.Read("C:\\Apps\\PM\\Alpha"), "Full name"), "alpha");
  const RunResult closed = Stop(SIGTERM);
  EXPECT_EQ(closed.code, 0) << closed;
  EXPECT_THAT(Output(), Not(HasSubstr("LeakSanitizer"))) << Output();
}

}  // namespace
}  // namespace qel::hardening
