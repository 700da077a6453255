// A bounded wait for what no event announces (a file appearing, a value written by another
// process): the condition is checked again and again until it holds or the deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qel::testing {

// Whether condition came to hold before the deadline; checked every `every`.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10),
                    std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace qel::testing
