#include "support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/environment_test_helper.h"

namespace qel::testing {
namespace fs = std::filesystem;

ScratchDrive::ScratchDrive() {
  const char* base = std::getenv("TEST_TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  c_root_ = root_ + "/c";
  fs::create_directories(c_root_ + "/Apps/PM");
  SetEnv("QEL_DRIVE_C", c_root_);
  SetEnv("QEL", std::nullopt);
  SetEnv("TEMP", std::nullopt);
  SetEnv("TMP", std::nullopt);
  SetEnv("QEL_LOG", std::nullopt);
  platform::SetExecutablePathForTesting(c_root_ + "/Apps/PM/qel-project-manager");
}

ScratchDrive::~ScratchDrive() {
  platform::SetExecutablePathForTesting("");
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

std::string ScratchDrive::Host(const std::string& drive_path) const {
  std::string rest = drive_path;
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (!rest.empty() && rest.front() != '/') rest = "/" + rest;
  return c_root_ + rest;
}

void ScratchDrive::Write(const std::string& drive_path, const std::string& bytes) const {
  const fs::path host = Host(drive_path);
  fs::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ScratchDrive::Read(const std::string& drive_path) const {
  std::ifstream in(Host(drive_path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ScratchDrive::Exists(const std::string& drive_path) const {
  return fs::exists(fs::symlink_status(Host(drive_path)));
}

void ScratchDrive::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace qel::testing
