/*
 * Runs LeakSanitizer's check on demand in AddressSanitizer builds, turning found leaks into exit
 * status 23; other builds return 0.
 */
#include "platform/leak_check.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC marks an AddressSanitizer build with this macro; Clang reports it through __has_feature
// instead.
#define QEL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_LEAK_CHECK 1
#endif
#endif

#ifdef QEL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace qel::platform {

int LeakCheckBeforeEnd() {
#ifdef QEL_LEAK_CHECK
  constexpr int kLeaksFound = 23;
  // The recoverable check reports leaks and returns nonzero without ending the process, so the
  // caller still decides how to exit.
  return __lsan_do_recoverable_leak_check() != 0 ? kLeaksFound : 0;
#else
  return 0;
#endif
}

}  // namespace qel::platform
