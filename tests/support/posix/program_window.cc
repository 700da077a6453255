/*
 * Runs the program with no display on POSIX, so a close request here is a signal rather than a
 * window message.
 */
#include "support/program_window.h"

#include <signal.h>

namespace qel::testing {

const char* const kProgramFileName = "qel-project-manager";

std::map<std::string, std::optional<std::string>> WindowEnvironment(
    const std::string& runtime_dir) {
  // Each nullopt entry unsets that variable for the run, so the program finds no display or style
  // and uses only the private runtime folder.
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"QEL_WINDOW_STYLE", std::nullopt},
          {"XDG_RUNTIME_DIR", runtime_dir}};
}

// True means only that the signal was sent, not that the program has ended.
bool RequestClose(int process_id) { return kill(process_id, SIGTERM) == 0; }

std::vector<CloseRequestWay> CloseRequestWays() {
  return {{"SIGINT", [](int id) { return kill(id, SIGINT) == 0; }},
          {"SIGHUP", [](int id) { return kill(id, SIGHUP) == 0; }},
          {"SIGTERM", &RequestClose}};
}

}  // namespace qel::testing
