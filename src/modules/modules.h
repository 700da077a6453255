// The modules of one program of the family, made in their start-up order: the store, the
// usage log, the registry and the locator, each reaching only those made before it. While
// the object lives they are the process's, for the free operations of each module.
//
//   Modules modules({.store = {.program_folder = folder}, ...});
//   modules.store().Start();
//   status::RegisterSelf(...);
#pragma once

#include "databank/store.h"
#include "locator/locator.h"
#include "status/status.h"
#include "usage_log/usage_log.h"

namespace qel {

struct ModuleOptions {
  databank::StoreOptions store{};
  usage_log::UsageLogOptions usage_log{};
  status::RegistryOptions registry{};
  locator::LocatorOptions locator{};
};

// The options of a program whose folder is program_folder (a drive path) and whose logs
// follow QEL_LOG ("databank", "interface", "status"); the store's caches follow QEL_CACHING.
ModuleOptions ModuleOptionsFromEnvironment(const std::string& program_folder);

class Modules {
 public:
  explicit Modules(const ModuleOptions& options = {});
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  databank::Store& store() { return store_; }
  usage_log::UsageLog& usage_log() { return usage_log_; }
  status::Registry& registry() { return registry_; }
  locator::Locator& locator() { return locator_; }

 private:
  databank::Store store_;
  databank::Store::Scope use_store_;
  usage_log::UsageLog usage_log_;
  usage_log::UsageLog::Scope use_usage_log_;
  status::Registry registry_;
  status::Registry::Scope use_registry_;
  locator::Locator locator_;
  locator::Locator::Scope use_locator_;
};

}  // namespace qel
