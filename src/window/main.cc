// QEL Project Manager v100: loads the window, which registers the program, scans the STATUS
// databank and then waits until it is closed.
#include "databank/databank.h"
#include "platform/environment.h"
#include "platform/qt_ui.h"
#include "platform/ui.h"
#include "status/status.h"
#include "usage_log/usage_log.h"
#include "window/window.h"

int main(int argc, char** argv) {
  using namespace qel;

  databank::DatabankIOLogging = platform::LogTopicEnabled("databank");
  status::StatusLogging = platform::LogTopicEnabled("status");
  usage_log::InterfaceLogging = platform::LogTopicEnabled("interface");

  // Close signals are taken from now on and handled at the first point where the window
  // processes events.
  platform::InstallCloseSignals();

  platform::QtUi ui(argc, argv);
  platform::SetCurrentUi(&ui);

  window::CheckProgramFolderWritable();
  window::LoadWindow();
  ui.RunUntilClosed();
}
