/*
 * Lists a host folder's entry names the same way on both systems.
 */
#include "support/host_files.h"

#include <algorithm>
#include <filesystem>

namespace qel::testing {

std::vector<std::string> NamesIn(const std::string& host_folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so sorting makes listings byte-ordered.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qel::testing
