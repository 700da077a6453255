// Letting go of what a Result holds, in the middle of a test.
#pragma once

#include "platform/failure.h"

namespace qel::testing {

// Lets go of what a result holds (a locked file is closed, and its lock released).
template <typename T>
void Release(Result<T>& result) {
  result = Failure{};
}

}  // namespace qel::testing
