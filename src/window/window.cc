#include "window/window.h"

#include <cstdio>
#include <optional>
#include <string>

#include "locator/locator.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "status/status.h"

namespace qel::window {
namespace {

// Runs one step of the start-up; a step that fails is said and the next one runs. A close
// request that ended one of the step's waits is taken at once: the shut-down runs and ends the
// process, and no further step waits in vain.
void RunStep(const char* what, const Status& done) {
  if (!done) {
    Diagnose(std::string("start-up step [") + what +
             "] did not complete: " + done.failure().Text());
  }
  if (platform::CloseRequested()) platform::CurrentUi().ProcessEvents();
}

}  // namespace

void Diagnose(const std::string& text) {
  // Texts from STATUS may hold any byte: control bytes are spelled out, so that the line
  // stays one line and is not cut at a NUL.
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  const std::string line = platform::ExecutableName() + ": " + shown + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void LoadWindow() {
  platform::UserInterface& ui = platform::CurrentUi();
  ui.SetCloseHandler(&UnloadWindow);
  ui.SetCaption(kFullName);
  RunStep("registration", status::RegisterSelf(kApplicationName, kFullName, kAuthorCredit));
  RunStep("databank locator", locator::LocateDatabanks(kApplicationName));
  ui.Show();
  ui.ProcessEvents();
  ScanApplications();
}

void UnloadWindow() {
  static bool closing = false;
  if (closing) return;
  closing = true;
  // From here on no close request ends a wait, and every wait is short.
  platform::BeginShutDown(kShutDownWaitLimit);
  platform::UserInterface& ui = platform::CurrentUi();
  const Status unregistered = status::UnregisterApplication(kApplicationName);
  if (!unregistered) Diagnose("unregistration did not complete: " + unregistered.failure().Text());
  ui.ProcessEvents();
  ui.EndProcess();
}

bool CheckProgramFolderWritable() {
  const std::string folder = platform::ExecutableDirectory();
  const std::string separator = (!folder.empty() && folder.back() == '\\') ? "" : "\\";
  const std::string probe = folder + separator + ".qel-write-probe." +
                            std::to_string(platform::MonotonicNow().time_since_epoch().count());
  if (platform::CreateExclusive(probe, "")) {
    (void)platform::DeleteFile(probe);
    return true;
  }
  const std::optional<std::string> host = platform::HostPathOf(folder);
  Diagnose("warning: the program's folder [" + folder + "] (" + host.value_or("unmapped") +
           ") is not writable; its databank locator \"" + locator::kLocatorFileName +
           "\" and the record databanks cannot be kept there. Start the program from a folder "
           "you can write.");
  return false;
}

}  // namespace qel::window
