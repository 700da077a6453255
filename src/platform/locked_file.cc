// The system-neutral part of locked_file.h: a LockedFile's handles move with it, and closing
// the last owner lets go of the lock (Close, the system's own).
#include "platform/locked_file.h"

#include <utility>

namespace qel::platform {

LockedFile::~LockedFile() { Close(); }

LockedFile::LockedFile(LockedFile&& other) noexcept
    : path_(std::move(other.path_)),
      host_(std::move(other.host_)),
      handle_(other.handle_),
      lock_(other.lock_),
      known_(other.known_) {
  other.handle_ = -1;
  other.lock_ = -1;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    host_ = std::move(other.host_);
    handle_ = other.handle_;
    lock_ = other.lock_;
    known_ = other.known_;
    other.handle_ = -1;
    other.lock_ = -1;
  }
  return *this;
}

}  // namespace qel::platform
