// What ChildProcess does the same way on every system.
#include "support/child_process.h"

#include <chrono>
#include <mutex>

#include "support/child_output.h"

namespace qel::testing {

ChildProcess::Result ChildProcess::Run(const Launch& launch, std::chrono::milliseconds deadline) {
  ChildProcess child(launch);
  // Wait kills the child once the deadline passes, so the result comes back no later than about
  // the deadline.
  return child.Wait(deadline);
}

std::string ChildProcess::Out() const {
  const ChildOutput& o = Output();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.out;
}

std::string ChildProcess::Err() const {
  const ChildOutput& o = Output();
  std::lock_guard<std::mutex> lock(o.mutex);
  return o.err;
}

bool ChildProcess::WaitForOutput(
    const std::function<bool(const std::string&, const std::string&)>& done,
    std::chrono::milliseconds deadline) {
  ChildOutput& o = Output();
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> lock(o.mutex);
  for (;;) {
    // done is tried before the open flags, so output that arrived just before both streams closed
    // still counts.
    if (done(o.out, o.err)) return true;
    if (!o.out_open && !o.err_open) return false;
    // A timeout gives done one last look, since output may have arrived while this thread woke up.
    if (o.changed.wait_until(lock, end) == std::cv_status::timeout) return done(o.out, o.err);
  }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds deadline) {
  ChildOutput& o = Output();
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> lock(o.mutex);
  for (;;) {
    // The search starts at line_at, so each line is handed out once: with out "one\ntwo\nthr" and
    // line_at 0, this returns "one" and moves line_at to 4.
    const std::size_t line_end = o.out.find('\n', o.line_at);
    if (line_end != std::string::npos) {
      std::string line = o.out.substr(o.line_at, line_end - o.line_at);
      o.line_at = line_end + 1;
      return line;
    }
    // A tail without "\n" after stdout closed is never returned, and line_at stays before it.
    if (!o.out_open) return std::nullopt;
    if (o.changed.wait_until(lock, end) == std::cv_status::timeout &&
        o.out.find('\n', o.line_at) == std::string::npos) {
      return std::nullopt;
    }
  }
}

ChildProcess::Result ChildProcess::Stop(int signal, std::chrono::milliseconds deadline) {
  Signal(signal);
  return Wait(deadline);
}

ChildProcess::Result ChildProcess::Kill() { return Stop(kKillSignal, std::chrono::seconds(10)); }

std::ostream& operator<<(std::ostream& os, const ChildProcess::Result& r) {
  const auto excerpt = [](const std::string& text) {
    constexpr std::size_t kShown = 2000;
    // A 5000-byte stream shows as its first 2000 bytes, then "... (5000 bytes)".
    if (text.size() <= kShown) return text;
    return text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
  };
  if (!r.started) return os << "not started: " << r.error;
  if (r.signal != 0) {
    os << "signal " << r.signal;
  } else {
    os << "exit " << r.code;
  }
  return os << (r.timed_out ? " (killed after the deadline)" : "") << ", stdout [" << excerpt(r.out)
            << "], stderr [" << excerpt(r.err) << "]";
}

std::string BuiltProgram(const std::string& path_in_build) {
  const std::string self = ChildProcess::ThisProgram();
  const std::size_t name = self.find_last_of("/\\");
  // folder is the separator before the binary's own folder: for "/b/tests/t", name is 8 and folder
  // is 2, giving "/b/" plus the path.
  const std::size_t folder = name == std::string::npos ? name : self.find_last_of("/\\", name - 1);
  // Without a parent folder in the path, path_in_build comes back unchanged.
  if (folder == std::string::npos) return path_in_build;
  // With the running program's separators ("\\" on Windows).
  std::string path = path_in_build;
  for (char& c : path) {
    if (c == '/') c = self[folder];
  }
  return self.substr(0, folder + 1) + path;
}

}  // namespace qel::testing
