/*
 * Makes a fresh scratch folder whose subfolder c stands for drive C, and maps drive paths onto it.
 * It points the drive variable and the executable path there and unsets the temporary and log
 * variables. SetEnv keeps each variable's value from before its first change, so the destructor
 * can restore them all and then remove the folder.
 */
#include "support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/environment_test_helper.h"
#include "platform/process.h"

namespace qel::testing {
namespace fs = std::filesystem;

namespace {

constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);

// A folder of its own under base: made exclusively under a name of this process.
std::string MakeUniqueFolder(const fs::path& base) {
  // Seeded once per process and shared by every ScratchDrive.
  static std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / ("qel-test-" + std::to_string(platform::CurrentProcessId()) +
                                    "-" + std::to_string(random() % 1'000'000'000));
    std::error_code ec;
    // create_directory returns false when the name is already taken, so only a folder made by this
    // call is used; a clash tries a new number.
    if (fs::create_directory(folder, ec)) return folder.string();
  }
  throw std::runtime_error("cannot make a scratch folder in " + base.string());
}

}  // namespace

ScratchDrive::ScratchDrive() {
  const char* base = std::getenv("TEST_TMPDIR");
  // TEST_TMPDIR is used only when it is set and non-empty.
  root_ = MakeUniqueFolder(base && *base ? fs::path(base) : fs::temp_directory_path());
  c_root_ = root_ + kSeparator + "c";
  fs::create_directories(Host("C:\\Apps\\PM"));
  SetEnv("QEL_DRIVE_C", c_root_);
  SetEnv("QEL", std::nullopt);
  SetEnv("TEMP", std::nullopt);
  SetEnv("TMP", std::nullopt);
  // (On Windows the user's own temporary folder is in the folder LOCALAPPDATA names.)
  SetEnv("LOCALAPPDATA", std::nullopt);
  SetEnv("QEL_LOG", std::nullopt);
  platform::SetExecutablePathForTesting(Host("C:\\Apps\\PM\\qel-project-manager"));
}

ScratchDrive::~ScratchDrive() {
  platform::SetExecutablePathForTesting("");
  for (const auto& [name, value] : saved_env_) {
    platform::SetEnvironmentVariableForTesting(name, value);
  }
  std::error_code ec;
  // Owner rights are added first, so a folder a test made unwritable can still be removed; errors
  // go to ec, so the destructor does not throw.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

std::string ScratchDrive::Host(const std::string& drive_path) const {
  std::string rest = drive_path;
  // Any drive letter is dropped; for example, "C:\Apps\PM" becomes "\Apps\PM", then "/Apps/PM" on
  // POSIX, then c_root_ + "/Apps/PM".
  if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
  for (char& c : rest) {
    if (c == '\\' || c == '/') c = kSeparator;
  }
  // A path without a leading separator gets one; an empty path maps to c_root_ itself.
  if (!rest.empty() && rest.front() != kSeparator) rest = kSeparator + rest;
  return c_root_ + rest;
}

void ScratchDrive::Write(const std::string& drive_path, const std::string& bytes) const {
  const fs::path host = Host(drive_path);
  fs::create_directories(host.parent_path());
  // Binary mode with truncation, so the file holds exactly these bytes, including any "\r\n".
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
  // symlink_status makes a dangling link count as existing.
  return fs::exists(fs::symlink_status(Host(drive_path)));
}

void ScratchDrive::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change saves the old value; SetEnv("TEMP", a) then SetEnv("TEMP", b) still
  // restores the value from before a.
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  platform::SetEnvironmentVariableForTesting(name, value);
}

}  // namespace qel::testing
