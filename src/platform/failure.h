// What failed: the one failure type of the program.
//
// A Failure is made where the operating system refuses something (src/platform) and travels
// upward unchanged as a value: the store's write result carries it, the registry and the
// locator hand it on, and whoever talks to the user prints it. Nobody guesses a cause
// afterwards by looking at the disk again, and nothing throws.
//
//   Result<std::string> bytes = platform::ReadFile(path);
//   if (!bytes) return bytes.failure();        // hand it on
//   Use(*bytes);
//
//   Status written = file.Append(line);
//   if (!written) Diagnose(written.failure().Text());   // "cannot write C:\x: No space left..."
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qel {

enum class FailureKind {
  kNotFound,    // no such file, or its folder is missing
  kUnmapped,    // the drive letter names no host folder
  kIsFolder,    // a folder stands where a file was expected
  kNotRegular,  // a device, a pipe, a socket or a looping link stands where a file was expected
  kAccess,      // permission denied, or a read-only file
  kBusy,        // held by another process for the whole wait (a lock, a swap file, a name taken)
  kTooLarge,    // larger than the program will read
  kInvalid,     // refused before anything was touched (a key holding "=", a line break ...)
  kCancelled,   // a wait ended by a close request (the program is asked to end)
  kIo,          // any other failure of the system (a full disk, an I/O error)
};

// "not found", "busy" ...: the kind in words.
std::string_view KindText(FailureKind kind);

struct Failure {
  FailureKind kind = FailureKind::kIo;
  std::string step{};    // what was being done: "cannot open for writing", "cannot lock" ...
  std::string path{};    // the drive path it was done to ("" when none)
  int os_error = 0;      // the system's error number (errno); 0 when the program itself refused
  std::string detail{};  // a text of the program's own, used when os_error is 0

  // One line for a person: "cannot remove C:\TEMP\DSP.PM.Data.TMP: Is a directory".
  std::string Text() const;
};

// Success, or the failure that stopped an operation.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const Failure& failure() const { return *failure_; }
  FailureKind kind() const { return failure_->kind; }

  // Keeps the first failure: ok().Also(f) is f, a failure stays what it was.
  void Also(const Status& other) {
    if (ok() && !other.ok()) failure_ = other.failure_;
  }

 private:
  std::optional<Failure> failure_;
};

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T other) const& { return ok() ? value() : std::move(other); }

  // REQUIRES: !ok()
  const Failure& failure() const { return std::get<1>(state_); }
  FailureKind kind() const { return failure().kind; }
  Status status() const { return ok() ? Status() : Status(failure()); }

  // A result equals a value when it holds that value.
  friend bool operator==(const Result& result, const T& value) {
    return result.ok() && result.value() == value;
  }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace qel
