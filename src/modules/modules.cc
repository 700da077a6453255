/*
 * Reads the module options from the environment and builds the process's modules over one shared
 * store: the usage log uses the store, the registry uses the store and the usage log, and the
 * locator uses the store and the registry. Each object is followed by a member built from it. The
 * initializer list hands earlier members to later ones, so the members must be declared in this
 * order.
 */
#include "modules/modules.h"

#include "common/text.h"
#include "platform/environment.h"

namespace qel {

ModuleOptions ModuleOptionsFromEnvironment(const std::string& program_folder) {
  ModuleOptions options;
  options.store.program_folder = program_folder;
  options.store.io_logging = platform::LogTopicEnabled("databank");
  options.store.caching = !EqualsIgnoreCase(platform::EnvironmentVariable("QEL_CACHING"), "off");
  options.usage_log.program_folder = program_folder;
  options.usage_log.interface_logging = platform::LogTopicEnabled("interface");
  options.registry.status_logging = platform::LogTopicEnabled("status");
  options.locator.program_folder = program_folder;
  return options;
}

Modules::Modules(const ModuleOptions& options)
    : store_(options.store),
      use_store_(store_),
      usage_log_(store_, options.usage_log),
      use_usage_log_(usage_log_),
      registry_(store_, usage_log_, options.registry),
      use_registry_(registry_),
      locator_(store_, registry_, options.locator),
      use_locator_(locator_) {}

}  // namespace qel
