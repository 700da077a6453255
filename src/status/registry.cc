// The Registry object: its making, its reads and writes of STATUS, its log, and the
// process's registry with the free operations that reach it.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/text.h"
#include "platform/environment.h"
#include "status/status.h"

namespace qel::status {
namespace {

// The registry of this process, installed by Registry::Scope.
Registry* process_registry = nullptr;

// The running program's executable as the family records it: folder, "\", name, ".EXE".
std::string OwnExecutablePath() {
  // Built from the platform's folder and name with a backslash and an upper-case ".EXE", the form
  // that registration writes as a "path" entry.
  return platform::ExecutableDirectory() + "\\" + platform::ExecutableName() + ".EXE";
}

// The title of the registry's messages (the size guard's warning box has the same).
constexpr const char* kMessageTitle = "QEL STATUS subsystem";

}  // namespace

// An empty program_path is replaced at once, so registration records the running program's own
// executable unless the caller named another.
Registry::Registry(databank::Store& store, usage_log::UsageLog& log, RegistryOptions options)
    : store_(store), log_(log), options_(std::move(options)) {
  if (options_.program_path.empty()) options_.program_path = OwnExecutablePath();
}

// An empty path means not yet located. LocateStatusDatabank always leaves a non-empty one, the
// temporary-folder default when none is recorded, so locating runs once. The lookups made by its
// size guard find the path already set and do not locate again.
Status Registry::LocateIfNeeded() {
  if (status_path_.empty()) return LocateStatusDatabank();
  return {};
}

void Registry::Log(std::string_view text) {
  if (options_.status_logging) log_.Write(kStatusLogName, text);
}

// Unlike Log, the stderr line is written whatever status_logging says, and std::endl flushes it at
// once.
void Registry::ReportBound(std::string_view text) {
  Log(text);
  std::cerr << kMessageTitle << ": " << text << std::endl;
}

void Registry::ReportRefusal(const std::string& name, const std::string& why) {
  ReportBound("Not starting [" + name + "]: " + why);
}

// A locate failure is dropped here: LocateStatusDatabank has set the path even when recording it
// failed, so the read still goes ahead.
std::string Registry::Query(const std::string& key) {
  (void)LocateIfNeeded();
  return store_.Query(status_path_, key);
}

// The locate result comes before the write's, so when both fail the caller sees the locate
// failure.
Status Registry::Set(const std::string& key, const std::string& value) {
  Status status = LocateIfNeeded();
  status.Also(store_.Set(status_path_, key, value).status());
  return status;
}

// Trimmed, then upper-cased: " yes " and "YES" count, while "Yes." and "" do not.
bool MeansRunning(std::string_view value) { return ToUpper(Trim(value)) == "YES"; }

Registry::Scope::Scope(Registry& object) : Installation(process_registry, object) {}

Registry& ProcessRegistry() { return Installed(process_registry, "the STATUS registry"); }

// Each free operation fetches the installed registry on every call and passes its arguments on
// unchanged.
const std::string& StatusDatabankPath() { return ProcessRegistry().StatusDatabankPath(); }
Status LocateStatusDatabank() { return ProcessRegistry().LocateStatusDatabank(); }
Status RegisterApplication(const std::string& name) {
  return ProcessRegistry().RegisterApplication(name);
}
Status RegisterAdditionalInfo(const std::string& name, const std::string& info_key,
                              const std::string& value) {
  return ProcessRegistry().RegisterAdditionalInfo(name, info_key, value);
}
Status RegisterSelf(const std::string& name, const std::string& id_text,
                    const std::string& author_text) {
  return ProcessRegistry().RegisterSelf(name, id_text, author_text);
}
Status UnregisterApplication(const std::string& name) {
  return ProcessRegistry().UnregisterApplication(name);
}
bool IsInstalled(const std::string& name) { return ProcessRegistry().IsInstalled(name); }
bool IsRunning(const std::string& name) { return ProcessRegistry().IsRunning(name); }
std::string ApplicationRunPath(const std::string& name) {
  return ProcessRegistry().ApplicationRunPath(name);
}
std::string RetrieveAdditionalInfo(const std::string& name, const std::string& info_key) {
  return ProcessRegistry().RetrieveAdditionalInfo(name, info_key);
}
std::string LocalId() { return ProcessRegistry().LocalId(); }
Status StartApplication(const std::string& name, int window_style) {
  return ProcessRegistry().StartApplication(name, window_style);
}
void EnsureRunning(const std::string& name, int window_style) {
  ProcessRegistry().EnsureRunning(name, window_style);
}

}  // namespace qel::status
