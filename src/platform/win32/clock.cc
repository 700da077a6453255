// The local wall clock on Windows, from the system clock in 100 ns steps.
#include "platform/clock.h"

#include "platform/win32/win32.h"

namespace qel::platform {

LocalTime SystemLocalTime() {
  FILETIME utc_file;
  GetSystemTimePreciseAsFileTime(&utc_file);
  const ULONGLONG ticks =
      (static_cast<ULONGLONG>(utc_file.dwHighDateTime) << 32) | utc_file.dwLowDateTime;
  SYSTEMTIME utc;
  SYSTEMTIME local;
  LocalTime t;
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return t;
  }
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond > 59 ? 59 : local.wSecond;
  t.nanosecond = static_cast<std::int64_t>(ticks % 10'000'000) * 100;
  return t;
}

}  // namespace qel::platform
