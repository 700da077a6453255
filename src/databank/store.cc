// The Store object: its state, its start-up, name resolution, and the process's store.
#include "databank/store.h"

#include <cstdio>
#include <cstdlib>

#include "common/text.h"
#include "databank/databank.h"
#include "databank/store_state.h"
#include "platform/environment.h"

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

void Store::Start() {
  State& s = *state_;
  if (s.started) return;
  s.started = true;
  FindTemporaryFolder(s.program_folder);
  if (s.logging()) {
    LogIO("Innitialized databank access with tempdir [" + s.temp_dir + "], runpath [" +
          s.program_folder + "]");
    LogIO("   ");
  }
}

std::string Store::FindTemporaryFolder(const std::string& last_resort) {
  State& s = *state_;
  std::string folder = Query(kRootDatabank, kTemporaryPathKey);
  if (!folder.empty()) {
    if (s.temp_dir.empty()) s.temp_dir = folder;
    return folder;
  }
  // Trimmed as the record below will be: blanks around the value would otherwise have this
  // program use another folder than the one it records for the family.
  for (const char* variable : {"QEL", "TEMP", "TMP"}) {
    if (folder.empty()) folder = Trim(platform::EnvironmentVariable(variable));
  }
  if (folder.empty()) folder = last_resort;
  // The store's own start-up knows its folder from here on: the record below may rewrite
  // the root databank, which claims a swap file in it.
  if (s.temp_dir.empty()) s.temp_dir = folder;
  (void)Set(kRootDatabank, kTemporaryPathKey, folder);
  return folder;
}

const std::string& Store::TempDir() {
  Start();
  return state_->temp_dir;
}

std::string Store::ResolvePath(std::string_view name) {
  Start();
  State& s = *state_;
  if (s.caching() && name == s.last_name) return s.last_path;
  std::string path;
  if (!s.program_folder.empty() && name.find(':') == std::string_view::npos) {
    path = s.program_folder + "\\";
  }
  path += name;
  if (!path.empty() && path.front() == '\\') path = s.temp_dir + path;
  if (!path.empty() && path.back() == '\\') path.clear();
  if (s.caching()) {
    s.last_name = std::string(name);
    s.last_path = path;
  }
  return path;
}

Store::Scope::Scope(Store& object) : Installation(process_store, object) {}

Store& ProcessStore() { return Installed(process_store, "the databank store"); }

}  // namespace qel::databank
