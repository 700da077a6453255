// The modules of a family program for a test (modules/modules.h), installed for the free
// operations (DatabankQuery, RegisterSelf ...) while the object lives.
//
// With default options each module takes the running program's folder, which a ScratchDrive
// makes C:\Apps\PM. Restart() is a fresh process: every module forgets what it knew, the
// files stay.
#pragma once

#include <optional>

#include "databank/store.h"
#include "modules/modules.h"

namespace qel::testing {

using ModuleOptions = qel::ModuleOptions;

// A store of a test's own, installed for the free operations while the object lives. An
// std::optional<ScopedStore> made anew with emplace() is a fresh process's store.
class ScopedStore {
 public:
  explicit ScopedStore(databank::StoreOptions options = {})
      : store_(std::move(options)), scope_(store_) {}
  databank::Store& store() { return store_; }

 private:
  databank::Store store_;
  databank::Store::Scope scope_;
};

class TestModules {
 public:
  explicit TestModules(ModuleOptions options = {}) : options_(std::move(options)) { Restart(); }

  databank::Store& store() { return modules_->store(); }
  usage_log::UsageLog& usage_log() { return modules_->usage_log(); }
  status::Registry& registry() { return modules_->registry(); }
  locator::Locator& locator() { return modules_->locator(); }
  // The options of the next Restart.
  ModuleOptions& options() { return options_; }

  // A fresh process with the current options: every module is made anew.
  void Restart() {
    modules_.reset();
    modules_.emplace(options_);
  }

 private:
  ModuleOptions options_;
  std::optional<Modules> modules_;
};

}  // namespace qel::testing
