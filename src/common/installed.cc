/*
 * Ends the process, printing to stderr what was used before it existed.
 */
#include "common/installed.h"

#include <cstdio>
#include <cstdlib>

namespace qel {

void NothingInstalled(const char* what) {
  std::fprintf(stderr, "qel: %s is used before it was made\n", what);
  std::abort();
}

}  // namespace qel
