// A program of the family for the process tests. The family starts programs by their path
// alone, so it reads what to do from "<its own path>.conf", lines of key=value:
//   name=Late         the application name to register under
//   delay_ms=300      how long to wait before registering
//   register=no       never register (default yes)
//   linger_ms=2000    how long to stay before ending (default 2000)
//   unregister=yes    mark itself not running before it ends (default no)
// It leaves "<its own path>.started" behind as soon as it runs, with a line
// "QEL_STARTED_FOR_REPAIR=<its value>" telling whether the size guard started it.
#include <chrono>
#include <map>
#include <string>

#include "databank/databank.h"
#include "databank/format.h"
#include "modules/modules.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "status/status.h"

int main() {
  using namespace qel;
  const std::string self = platform::ExecutableDirectory() + "\\" + platform::ExecutableName();
  const auto conf = platform::ReadFile(self + ".conf");
  if (!conf) return 2;
  std::map<std::string, std::string> settings;
  for (const databank::LineSpan& span : databank::SplitLines(*conf)) {
    const std::string_view line = databank::LineText(*conf, span);
    settings[databank::KeyOfLine(line)] = databank::ValueOfLine(line);
  }
  (void)platform::AppendToFile(
      self + ".started", std::string("started\r\n") + status::kRepairStartVariable + "=" +
                             platform::EnvironmentVariable(status::kRepairStartVariable) + "\r\n");

  Modules modules(ModuleOptionsFromEnvironment(platform::ExecutableDirectory()));
  modules.store().Start();

  const auto number = [&](const std::string& key, int otherwise) {
    const auto it = settings.find(key);
    return it == settings.end() ? otherwise : std::stoi(it->second);
  };
  platform::SleepFor(std::chrono::milliseconds(number("delay_ms", 0)));
  if (settings["register"] != "no") (void)modules.registry().RegisterApplication(settings["name"]);
  platform::SleepFor(std::chrono::milliseconds(number("linger_ms", 2000)));
  if (settings["unregister"] == "yes")
    (void)modules.registry().UnregisterApplication(settings["name"]);
  return 0;
}
