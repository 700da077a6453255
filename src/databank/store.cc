// The Store object: its state, its start-up, name resolution, and the process's store.
#include "databank/store.h"

#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/drive_path.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace qel::databank {
namespace {

// The store of this process, installed by Store::Scope (the program's main, or a test).
Store* process_store = nullptr;

}  // namespace

Store::State::State(StoreOptions o)
    : options(std::move(o)),
      program_folder(options.program_folder.empty() ? platform::ExecutableDirectory()
                                                    : options.program_folder),
      line_indexes(options.caching) {}

Store::Store(StoreOptions options) : state_(std::make_unique<State>(std::move(options))) {}

Store::~Store() = default;

bool Store::started() const { return state_->started; }

const StoreOptions& Store::options() const { return state_->options; }

const std::string& Store::ProgramFolder() const { return state_->program_folder; }

const std::string& Store::method_note() const { return state_->method_note; }

namespace {

// Whether a databank name begins with a drive letter and ":".
bool NamesDrive(std::string_view name) {
  if (name.size() < 2 || name[1] != ':') return false;
  const char c = name[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The family's temporary-folder search. A relative "Temporary path" (one without a drive)
// would be taken by every program from a folder of its own, and so would split what the
// family shares: it counts as none, the variables are passed over, and the user's own
// temporary folder replaces it.
std::string SearchTemporaryFolder(Store& store, const std::string& last_resort,
                                  StartReport& report) {
  Store::State& s = store.state();
  const std::string recorded = store.Query(kRootDatabank, kTemporaryPathKey);
  if (!recorded.empty() && platform::IsAbsoluteDrivePath(recorded)) {
    report.folder = recorded;
    report.source = kRootDatabank;
    if (s.temp_dir.empty()) s.temp_dir = recorded;
    return recorded;
  }
  std::string folder;
  std::string source;
  if (recorded.empty()) {
    for (const char* variable : {"QEL", "TEMP", "TMP"}) {
      if (!folder.empty()) break;
      // Trimmed as the record below will be, so that the folder used is the folder recorded
      // (a relative value can become a path whose last name ends in a blank).
      folder = Trim(platform::FolderVariable(variable));
      source = variable;
    }
  }
  bool record = true;
  if (folder.empty()) {
    const Status made = platform::MakeUserTemporaryFolder();
    if (made) {
      folder = platform::UserTemporaryFolder();
      source = StartReport::kUserSource;
    } else {
      // Not recorded, so that a later start tries again.
      report.usable = made;
      folder = last_resort;
      source = StartReport::kProgramFolderSource;
      record = false;
    }
  }
  report.folder = folder;
  report.source = source;
  // The store's own start-up knows its folder from here on: the record below may rewrite
  // the root databank, which claims a swap file in it.
  if (s.temp_dir.empty()) s.temp_dir = folder;
  if (record) {
    report.recorded = !store.Set(kRootDatabank, kTemporaryPathKey, folder).failed();
    if (report.recorded) report.replaced_relative = recorded;
  }
  return folder;
}

}  // namespace

void Store::Start() {
  State& s = *state_;
  if (s.started) return;
  s.started = true;
  StartReport& report = s.start_report;
  const bool root_existed = platform::PathExists(kRootDatabank);
  SearchTemporaryFolder(*this, s.program_folder, report);
  report.created_root = !root_existed && report.recorded;
  if (report.usable && !platform::DirectoryExists(report.folder)) {
    // The user's own folder is made again when it was removed; any other is the user's to
    // make or to change.
    if (EqualsIgnoreCase(report.folder, platform::UserTemporaryFolder())) {
      report.usable = platform::MakeUserTemporaryFolder();
    } else {
      report.usable = Failure{FailureKind::kNotFound, "", report.folder, 0, "no such folder"};
    }
  }
  if (s.logging()) {
    LogIO("Innitialized databank access with tempdir [" + s.temp_dir + "], runpath [" +
          s.program_folder + "]");
    LogIO("   ");
  }
}

const StartReport& Store::start_report() {
  Start();
  return state_->start_report;
}

std::string Store::FindTemporaryFolder(const std::string& last_resort) {
  // Another module's search, after the store's own: what it finds is said by the store's.
  StartReport report;
  return SearchTemporaryFolder(*this, last_resort, report);
}

const std::string& Store::TempDir() {
  Start();
  return state_->temp_dir;
}

std::string Store::ResolvePath(std::string_view name) { return ResolvedPath(*this, name); }

const std::string& ResolvedPath(Store& store, std::string_view name) {
  store.Start();
  Store::State& s = store.state();
  if (s.caching() && name == s.last_name) return s.last_path;
  // A name is relative to the program folder unless it names its drive ("C:\FileLoc") or
  // begins with "\". A name that holds ":" elsewhere ("my:file") is relative too: taken as it
  // stands it would be resolved against whatever folder the program was started in.
  std::string path;
  const bool has_colon = name.find(':') != std::string_view::npos;
  const bool names_drive = NamesDrive(name);
  if (!s.program_folder.empty() && (!has_colon || (!names_drive && name.front() != '\\'))) {
    path = s.program_folder + "\\";
  }
  path += name;
  if (!path.empty() && path.front() == '\\') path = s.temp_dir + path;
  if (!path.empty() && path.back() == '\\') path.clear();
  if (s.caching()) {
    s.last_name = std::string(name);
    s.last_path = std::move(path);
    return s.last_path;
  }
  s.resolved = std::move(path);
  return s.resolved;
}

Store::Scope::Scope(Store& object) : Installation(process_store, object) {}

Store& ProcessStore() { return Installed(process_store, "the databank store"); }

}  // namespace qel::databank
