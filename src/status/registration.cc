// Registration: an application announces itself in STATUS when it starts and withdraws when
// it ends. Registration is self-registration: the path entry always names the program that
// registers, whatever name it registers under.
#include <string>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/close_requests.h"
#include "status/status.h"

namespace qel::status {

Status Registry::RegisterApplication(const std::string& name) {
  Status status;
  for (int round = 1;; ++round) {
    status.Also(LocateIfNeeded());
    status.Also(Set(name + " running", "Yes"));
    status.Also(Set(name + " last login date", platform::DateText()));
    status.Also(Set(name + " last login time", platform::TimeText()));
    const std::string& path = options_.program_path;
    status.Also(Set(name + " path", path));
    Log("Registered application [" + name + "] at [" + path + "]");

    // Only the running entry is checked: it is what the other programs wait for.
    const std::string value = Query(name + " running");
    if (MeansRunning(value)) return status;
    if (round >= kRegistrationRounds) {
      // A STATUS databank that cannot be written never shows "Yes"; start-up goes on.
      ReportBound("Registration was unsuccesfull [" + value + "]. Gave up after [" +
                  Decimal(kRegistrationRounds) + "] rounds.");
      return status;
    }
    // A program asked to end does not go on trying: its shut-down writes "No" anyway.
    if (platform::WaitCancelled()) return status;
    Log("Registration was unsuccesfull [" + value + "]. Retrying...");
    platform::SleepFor(kRegistrationPause);
  }
}

Status Registry::RegisterAdditionalInfo(const std::string& name, const std::string& info_key,
                                        const std::string& value) {
  const Status status = Set(name + " " + info_key, value);
  Log("Registered additional information (" + info_key + ") for [" + name + "]: [" + value + "]");
  return status;
}

Status Registry::RegisterSelf(const std::string& name, const std::string& id_text,
                              const std::string& author_text) {
  Status status = RegisterApplication(name);
  status.Also(RegisterAdditionalInfo(name, "ID", id_text));
  status.Also(RegisterAdditionalInfo(name, "Author", author_text));
  return status;
}

Status Registry::UnregisterApplication(const std::string& name) {
  const Status status = Set(name + " running", "No");
  Log("Unregistered application [" + name + "]");
  return status;
}

}  // namespace qel::status
