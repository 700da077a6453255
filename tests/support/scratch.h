// A scratch drive C for tests that touch real files.
//
// Makes a fresh folder, maps drive C: to it (QEL_DRIVE_C), pretends the running program is
// C:\Apps\PM\qel-project-manager, and clears QEL, TEMP, TMP, LOCALAPPDATA (on Windows the
// user's own temporary folder lies there) and QEL_LOG, so that a test sees only what it puts
// there. Everything is put back, and the folder removed, on destruction.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qel::testing {

class ScratchDrive {
 public:
  ScratchDrive();
  ~ScratchDrive();
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  // The host folder of drive C:.
  const std::string& c_root() const { return c_root_; }
  // The host path of a drive path on C: ("C:\Apps\PM\STATUS").
  std::string Host(const std::string& drive_path) const;
  // Writes bytes to the file (creating folders); reads a file back ("" when missing).
  void Write(const std::string& drive_path, const std::string& bytes) const;
  std::string Read(const std::string& drive_path) const;
  bool Exists(const std::string& drive_path) const;

  // Sets (or with nullopt unsets) an environment variable until destruction.
  void SetEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  std::string root_;
  std::string c_root_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace qel::testing
