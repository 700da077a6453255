// Queries: what counts as installed and running, texts returned as read, the local ID read
// afresh on every call, and the log line of each.
#include <string>
#include <vector>

#include "status/status.h"
#include "status_fixture.h"

namespace qel::status {
namespace {

using QueriesTest = StatusFixture;

// Installed means a path entry that is not blank once spaces are trimmed (A3's "   " is not, A4's
// "x" is), and running means a value equal to yes without regard to letter case once trimmed ("yes
// " and "   YES   " count; "Y", "True", "1" and "yes please" do not).
TEST_F(QueriesTest, InstalledAndRunningAsRecorded) {
  WriteStatus(
      "A1 running=Yes\r\nA1 path=C:\\Apps\\A1\\A1.EXE\r\n"
      "A2 running=yes \r\nA2 path=   C:\\My Apps\\a 2.EXE   \r\n"
      "A3 running=   YES   \r\nA3 path=   \r\n"
      "A4 running=Y\r\nA4 path=x\r\n"
      "A5 running=True\r\n"
      "A6 running=1\r\n"
      "A7 running=No\r\n"
      "A8 running=yes please\r\n");
  struct Case {
    std::string name;
    bool installed;
    bool running;
  };
  // A name with no entries at all is neither installed nor running, and "a1" finds A1's lines
  // because keys match without regard to letter case.
  const Case cases[] = {
      {"A1", true, true},        {"A2", true, true},   {"A3", false, true},  {"A4", true, false},
      {"A5", false, false},      {"A6", false, false}, {"A7", false, false}, {"A8", false, false},
      {"Missing", false, false}, {"a1", true, true},  // keys match without regard to letter case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsInstalled(c.name), c.installed);
    EXPECT_EQ(IsRunning(c.name), c.running);
  }
  // Each query writes its own log line with the answer as True or False; only three are checked,
  // in the order they were asked.
  EXPECT_TRUE(ContainsInOrder(LogTexts(), {"Determined if [A1] is installed as [True]",
                                           "Determined if [A1] is running as [True]",
                                           "Determined if [A4] is running as [False]"}));
}

// Values come back trimmed at both ends but otherwise as written: "  Someone = else " keeps its
// inner "=" and spaces; a missing key gives "" and still logs a line with [].
TEST_F(QueriesTest, TextQueriesReturnValuesAsRead) {
  WriteStatus(
      "A2 path=   C:\\My Apps\\a 2.EXE   \r\n"
      "A2 Author=  Someone = else \r\n"
      "Local ID=HOST-7\r\n");
  EXPECT_EQ(ApplicationRunPath("A2"), "C:\\My Apps\\a 2.EXE");
  EXPECT_EQ(ApplicationRunPath("Missing"), "");
  EXPECT_EQ(RetrieveAdditionalInfo("A2", "Author"), "Someone = else");
  EXPECT_EQ(RetrieveAdditionalInfo("A2", "ID"), "");
  EXPECT_EQ(LocalId(), "HOST-7");
  EXPECT_TRUE(ContainsInOrder(
      LogTexts(),
      {"Application [A2]'s run path determined to be [C:\\My Apps\\a 2.EXE]",
       "Application [Missing]'s run path determined to be []",
       "Retrieved additional information (Author) for [A2]: [Someone = else]",
       "Retrieved additional information (ID) for [A2]: []", "Retrieved local ID as [HOST-7]"}));
}

TEST_F(QueriesTest, LocalIdSeesAChangeAtOnce) {
  // LocalId reads STATUS again on each call, so the later writes by "another program" are seen
  // without any Restart.
  WriteStatus("Local ID=HOST-7\r\n");
  EXPECT_EQ(LocalId(), "HOST-7");
  // Another program changes it (another length, so the file's stamp differs however soon).
  drive_.Write(kStatus, "Local ID=HOST-12\r\n");
  EXPECT_EQ(LocalId(), "HOST-12");
  drive_.Write(kStatus, "");
  // An empty STATUS holds no Local ID entry, so the answer is "" rather than the last value read.
  EXPECT_EQ(LocalId(), "");
}

// A blank path counts as not installed just like a missing entry, so both return after " App not
// installed" without starting anything.
TEST_F(QueriesTest, EnsureRunningReturnsAtOnceForWhatIsNotInstalled) {
  WriteStatus("Blank path=   \r\nBlank running=No\r\n");
  for (const std::string name : {"Blank", "Missing"}) {
    EnsureRunning(name, 6);
    EXPECT_TRUE(ContainsInOrder(LogTexts(), {"Supposed to make sure [" + name + "] is running...",
                                             "Determined if [" + name + "] is installed as [False]",
                                             " App not installed"}));
  }
  for (const std::string& text : LogTexts()) {
    EXPECT_EQ(text.find("Running application"), std::string::npos) << text;
  }
  // No events processed means EnsureRunning never entered its wait for a started program.
  EXPECT_EQ(ui_.events_processed, 0);
}

}  // namespace
}  // namespace qel::status
