// The local wall clock on a POSIX host.
#include "platform/clock.h"

#include <time.h>

namespace qel::platform {

LocalTime SystemLocalTime() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const time_t whole = static_cast<time_t>(seconds.count());
  tm parts{};
  localtime_r(&whole, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  // A leap second reads as the last second of the minute.
  t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  t.nanosecond =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  return t;
}

}  // namespace qel::platform
