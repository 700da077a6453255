// The databank I/O log: its line layout and the fraction of the second.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "databank/databank.h"
#include "platform/clock.h"
#include "store_fixture.h"

namespace qel::databank::testing {
namespace {

using std::chrono::nanoseconds;

struct PrefixCase {
  std::int64_t nanosecond;
  const char* prefix;
};

// {2026, 12, 7} prints as "12-07-2026". The fraction drops trailing zeros (250'000'000 gives
// ".25"), and a whole second prints none.
TEST(LogLinePrefix, DateTimeAndFractionOfOneReading) {
  const PrefixCase cases[] = {
      {0, "12-07-2026 09:34:12| "},
      {570'312'500, "12-07-2026 09:34:12.5703125| "},
      {250'000'000, "12-07-2026 09:34:12.25| "},
      {500'000'000, "12-07-2026 09:34:12.5| "},
  };
  for (const PrefixCase& c : cases) {
    platform::FakeClock clock({2026, 12, 7, 9, 34, 12, c.nanosecond});
    platform::ScopedClock scoped(clock);
    EXPECT_EQ(LogLinePrefix(), c.prefix);
  }
}

TEST(LogLinePrefix, FractionStaysBelowOneAcrossASecondBoundary) {
  // Late in the day single precision has steps of 1/128 s; just before a second boundary the
  // reading may round up to the whole second, which then shows no fraction.
  platform::FakeClock clock({2026, 12, 7, 23, 59, 58, 990'000'000});
  platform::ScopedClock scoped(clock);
  // Forty readings a millisecond apart run from 58.990 to 59.029, so they cross into the next
  // second. The first 18 characters then match both 58 and 59.
  for (int i = 0; i < 40; ++i) {
    const std::string prefix = LogLinePrefix();
    ASSERT_EQ(prefix.substr(0, 18), "12-07-2026 23:59:5");
    // The seconds digit is at index 18, and the prefix ends in "| ", so the fraction is what lies
    // between them.
    const std::string fraction = prefix.substr(19, prefix.size() - 19 - 2);
    if (!fraction.empty()) {
      EXPECT_EQ(fraction[0], '.') << prefix;
      EXPECT_LE(fraction.size(), 8u) << prefix;  // at most seven digits
    }
    EXPECT_EQ(prefix.substr(prefix.size() - 2), "| ");
    clock.Advance(nanoseconds(1'000'000));
  }
}

TEST(LogLinePrefix, TinyFractionIsWrittenWithoutAnExponent) {
  // 20'000 ns is 0.00002 s, which must print in fixed notation.
  platform::FakeClock clock({2026, 12, 7, 0, 0, 0, 20'000});
  platform::ScopedClock scoped(clock);
  const std::string prefix = LogLinePrefix();
  EXPECT_EQ(prefix, "12-07-2026 00:00:00.00002| ");
}

TEST_F(StoreTest, LogLinesAreAppendedInTheProgramFolder) {
  platform::FakeClock clock({2026, 12, 7, 9, 34, 12, 250'000'000});
  platform::ScopedClock scoped(clock);
  EXPECT_FALSE(drive_.Exists(kLogFile));
  LogDatabankIO("first");
  LogDatabankIO("");
  // Each call's text gets the prefix and a CR LF. A CR LF inside the text is written as given, so
  // its second line has no prefix.
  LogDatabankIO("two\r\nlines");
  EXPECT_EQ(drive_.Read(kLogFile),
            "12-07-2026 09:34:12.25| first\r\n"
            "12-07-2026 09:34:12.25| \r\n"
            "12-07-2026 09:34:12.25| two\r\nlines\r\n");
}

// With the logging switch off, none of these calls, including queries and a missing key, creates
// the log file.
TEST_F(StoreTest, NothingIsLoggedWhileTheSwitchIsOff) {
  DatabankSet("Data", "A", "1");
  DatabankSet("Data", "A", "22");
  DatabankQuery("Data", "A");
  DatabankQuery("Data", "B");
  AppendSerial("Data", "File", "x");
  LineCount("Data");
  RemoveEntry("Data", "A");
  (void)EnsureDatabank("Data");
  EXPECT_FALSE(drive_.Exists(kLogFile));
}

}  // namespace
}  // namespace qel::databank::testing
