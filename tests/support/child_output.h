// What a started program has written, as both systems' ChildProcess gather it: the threads
// that move the bytes append under the mutex and notify; the readers (child_process.cc) wait
// on it. Private to the ChildProcess implementations.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace qel::testing {

struct ChildOutput {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  std::string err;
  bool out_open = false;
  bool err_open = false;
  std::string stdin_bytes;   // still to write
  bool stdin_close = false;  // close stdin once stdin_bytes are written
  std::size_t line_at = 0;   // ReadLine's place in out
};

}  // namespace qel::testing
