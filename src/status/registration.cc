// Registration: an application announces itself in STATUS when it starts and withdraws when
// it ends. Registration is self-registration: the path entry always names the program that
// registers, whatever name it registers under.
#include <string>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "status/registry_internal.h"
#include "status/status.h"

namespace qel::status {

namespace {

// The running program's executable as the family records it: folder, "\", name, ".EXE".
std::string OwnExecutablePath() {
  return platform::ExecutableDirectory() + "\\" + platform::ExecutableName() + ".EXE";
}

}  // namespace

void RegisterApplication(const std::string& name) {
  for (int round = 1;; ++round) {
    internal::LocateIfNeeded();
    internal::Set(name + " running", "Yes");
    internal::Set(name + " last login date", platform::DateText());
    internal::Set(name + " last login time", platform::TimeText());
    const std::string path = OwnExecutablePath();
    internal::Set(name + " path", path);
    internal::Log("Registered application [" + name + "] at [" + path + "]");

    // Only the running entry is checked: it is what the other programs wait for.
    const std::string value = internal::Query(name + " running");
    if (internal::MeansRunning(value)) return;
    if (round >= kRegistrationRounds) {
      // A STATUS databank that cannot be written never shows "Yes"; start-up goes on.
      internal::ReportBound("Registration was unsuccesfull [" + value + "]. Gave up after [" +
                            Decimal(kRegistrationRounds) + "] rounds.");
      return;
    }
    internal::Log("Registration was unsuccesfull [" + value + "]. Retrying...");
    platform::SleepFor(kRegistrationPause);
  }
}

void RegisterAdditionalInfo(const std::string& name, const std::string& info_key,
                            const std::string& value) {
  internal::Set(name + " " + info_key, value);
  internal::Log("Registered additional information (" + info_key + ") for [" + name + "]: [" +
                value + "]");
}

void RegisterSelf(const std::string& name, const std::string& id_text,
                  const std::string& author_text) {
  RegisterApplication(name);
  RegisterAdditionalInfo(name, "ID", id_text);
  RegisterAdditionalInfo(name, "Author", author_text);
}

void UnregisterApplication(const std::string& name) {
  internal::Set(name + " running", "No");
  internal::Log("Unregistered application [" + name + "]");
}

}  // namespace qel::status
