/*
 * Keeps the clock the program reads. The real clock hands each call to the system. FakeClock keeps
 * a start reading plus an elapsed duration, and builds each reading by turning the start into days
 * and seconds, adding the elapsed time and turning the sum back into a date. CurrentClock reads an
 * atomic pointer that ScopedClock swaps in and later restores; nullptr means the system's clock.
 */
#include "platform/clock.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace qel::platform {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Counts the year from March, so the leap day falls at the end of it. Worked case: 1970-01-01
  // gives y=1969, era=4, yoe=369, doy=306 and doe=135080; then 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years, so each era is exactly 400 years, which is 146097
  // days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  // Adding 719468 moves day 0 from 1970-01-01 to 0000-03-01, the start of the March-based era
  // count.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year in the March-based count.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

class RealClock : public Clock {
 public:
  LocalTime Now() override { return SystemLocalTime(); }
  std::chrono::steady_clock::time_point Monotonic() override {
    return std::chrono::steady_clock::now();
  }
  void SleepFor(std::chrono::nanoseconds duration) override {
    // Zero or negative durations return at once, without a system call.
    if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
  }
};

// The clock installed by ScopedClock; nullptr means the system's clock.
std::atomic<Clock*> current_clock{nullptr};

}  // namespace

std::string DateText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string TimeText(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

float SecondsSinceMidnight(const LocalTime& t) {
  // Precision is lost when the value is cast to float. Near 86399 s a float step is 2^-7, about
  // 0.008 s.
  const double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
  return static_cast<float>(seconds);
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Clock& CurrentClock() {
  // The acquire load pairs with ScopedClock's exchange and its release store.
  Clock* clock = current_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SystemClock();
}

FakeClock::FakeClock(LocalTime start) : start_(start) {}

LocalTime FakeClock::Now() {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  constexpr std::int64_t kSecondsPerDay = 86400;
  // Worked case: start 09:34:12 plus 90 s gives 34452+90 = 34542 s, which is 09:35:42. A negative
  // elapsed time leaves a negative remainder, which borrows one second below.
  std::int64_t total_ns = start_.nanosecond + elapsed_.count();
  std::int64_t seconds = start_.hour * 3600 + start_.minute * 60 + start_.second;
  seconds += total_ns / kNsPerSecond;
  total_ns %= kNsPerSecond;
  if (total_ns < 0) {
    total_ns += kNsPerSecond;
    --seconds;
  }
  // Seconds beyond a day carry into the day count, so a fake time past midnight moves the date
  // forward.
  std::int64_t days = DaysFromCivil(start_.year, start_.month, start_.day);
  days += seconds / kSecondsPerDay;
  seconds %= kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  LocalTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  t.nanosecond = total_ns;
  return t;
}

std::chrono::steady_clock::time_point FakeClock::Monotonic() {
  // An arbitrary origin well away from zero, moved on by the fake time.
  return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + elapsed_;
}

void FakeClock::SleepFor(std::chrono::nanoseconds duration) {
  if (duration > std::chrono::nanoseconds::zero()) {
    elapsed_ += duration;
    slept_ += duration;
  }
  // The hook runs on every call, even one with a zero or negative duration.
  if (hook_) hook_();
}

// Moves the reading but not slept_, so total_slept counts only time spent in SleepFor.
void FakeClock::Advance(std::chrono::nanoseconds duration) { elapsed_ += duration; }

// The exchange hands back the clock that was in force before. Nested guards restore correctly only
// when they are destroyed in reverse order.
ScopedClock::ScopedClock(Clock& clock)
    : previous_(current_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { current_clock.store(previous_, std::memory_order_release); }

}  // namespace qel::platform
