// The clock: local date and time texts, the seconds-since-midnight timer, a monotonic clock
// for measuring waits, and sleeping.
//
// Everything goes through the current Clock, which a test replaces with a FakeClock
// (ScopedClock restores the real one), so that a 7-second wait takes no time in a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qel::platform {

// One reading of the local wall clock.
struct LocalTime {
  int year = 1970, month = 1, day = 1;   // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;  // 24-hour clock
  std::int64_t nanosecond = 0;           // 0..999'999'999
};

// "MM-DD-YYYY" and "HH:MM:SS" of a reading.
std::string DateText(const LocalTime& t);
std::string TimeText(const LocalTime& t);
// Seconds since midnight of a reading, single precision, with fraction.
float SecondsSinceMidnight(const LocalTime& t);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() = 0;
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
};

// The system's own clock: local time, a monotonic clock, real sleeps.
Clock& SystemClock();
// The local wall clock as the system reads it (each system's own, in posix/ or win32/).
LocalTime SystemLocalTime();
// The clock in force (the system's unless a test installed another).
Clock& CurrentClock();

// Shorthands on the current clock.
inline LocalTime Now() { return CurrentClock().Now(); }
inline std::string DateText() { return DateText(Now()); }
inline std::string TimeText() { return TimeText(Now()); }
inline float SecondsSinceMidnight() { return SecondsSinceMidnight(Now()); }
inline std::chrono::steady_clock::time_point MonotonicNow() { return CurrentClock().Monotonic(); }
inline void SleepFor(std::chrono::nanoseconds d) { CurrentClock().SleepFor(d); }

// A clock that stands still until told: SleepFor advances it by the time slept (and calls
// the optional hook, so a test can change files "while" the code waits); Advance moves it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = {2026, 12, 7, 9, 34, 12, 0});
  LocalTime Now() override;
  std::chrono::steady_clock::time_point Monotonic() override;
  void SleepFor(std::chrono::nanoseconds duration) override;
  void Advance(std::chrono::nanoseconds duration);
  void SetSleepHook(std::function<void()> hook) { hook_ = std::move(hook); }
  std::chrono::nanoseconds total_slept() const { return slept_; }

 private:
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::nanoseconds slept_{0};
  LocalTime start_;
  std::function<void()> hook_;
};

// Installs a clock for the lifetime of the guard and puts the previous one back.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace qel::platform
