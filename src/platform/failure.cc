/*
 * Spells a failure for a person, as the step and path followed by ": " and the reason. The reason
 * is the system's text for the error number, else the program's own detail, else the kind in
 * words.
 */
#include "platform/failure.h"

#include "platform/os_error.h"

namespace qel {

std::string_view KindText(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNotFound:
      return "not found";
    case FailureKind::kUnmapped:
      return "drive not mapped";
    case FailureKind::kIsFolder:
      return "a folder";
    case FailureKind::kNotRegular:
      return "not a regular file";
    case FailureKind::kAccess:
      return "no access";
    case FailureKind::kBusy:
      return "busy";
    case FailureKind::kTooLarge:
      return "too large";
    case FailureKind::kInvalid:
      return "refused";
    case FailureKind::kCancelled:
      return "cancelled by a close request";
    case FailureKind::kIo:
      return "I/O error";
  }
  // Reached only for a value outside the listed kinds.
  return "failed";
}

std::string Failure::Text() const {
  std::string text = step;
  if (!path.empty()) text += (text.empty() ? "" : " ") + path;
  // A system error number wins over detail; detail is used only when os_error is 0.
  std::string why = os_error != 0 ? platform::OsErrorText(os_error) : detail;
  if (why.empty()) why = std::string(KindText(kind));
  if (!text.empty()) text += ": ";
  return text + why;
}

}  // namespace qel
