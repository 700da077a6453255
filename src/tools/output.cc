/*
 * Sends the tool's output to its two channels and words its complaints. Print writes to stdout and
 * falls back to an error line and kWriteFailed when the write fails; Fail and Note write one
 * stderr line with the program name in front. Shown, DriveAndHost and Described render texts and
 * databanks so that a message stays on one line. ReadFailed and WriteFailed turn a store Failure's
 * kind into a message and an exit code.
 */
#include "tools/output.h"

#include <cstdio>

#include "common/text.h"
#include "platform/drive_path.h"
#include "platform/standard_streams.h"
#include "tools/text_forms.h"

namespace qel::tool {
namespace {

// The folder part of a drive path ("C:\Apps\PM" for "C:\Apps\PM\STATUS").
std::string FolderOf(const std::string& path) {
  // A separator at index 2 after a drive letter keeps the root: "C:\STATUS" gives "C:\", and
  // "C:\Apps\PM\STATUS" (last separator at 10) gives "C:\Apps\PM". A path with no separator gives
  // "".
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return "";
  if (slash == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

// The message for a databank whose drive letter maps to no host folder.
std::string UnmappedDrive(const Databank& d) {
  // The drive letter is taken upper-cased when the second byte is ':': "q:\x" gives "Q", and the
  // message asks for QEL_DRIVE_Q. Otherwise the drive is "?". The drive path is added in
  // parentheses only when it differs from the name.
  const std::string drive =
      d.path.size() >= 2 && d.path[1] == ':' ? ToUpper(d.path.substr(0, 1)) : std::string("?");
  return "the drive " + drive + ": of databank " + Shown(d.name) +
         (d.name == d.path ? "" : " (" + d.path + ")") +
         " is not mapped to a host folder (set QEL_DRIVE_" + drive + ")";
}

constexpr std::string_view kNotRegular =
    "is not a regular file (a device, a pipe or a broken link), not a databank file";

}  // namespace

int Print(std::string_view text) {
  const Status written = platform::WriteStandardOutput(text);
  if (written) return kOk;
  return Fail(kWriteFailed, written.failure().Text());
}

std::string Shown(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // CR and LF get their own escapes. Other bytes below 32, except tab, become \x and two
    // lowercase hex digits (byte 27 gives "\x1b"). Bytes from 32 up, non-ASCII ones included, pass
    // unchanged.
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 32 && c != '\t') {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int Fail(int code, const std::string& message) {
  Note(message);
  return code;
}

void Note(const std::string& message) {
  // The whole line, line end included, is built first and written in one fwrite.
  const std::string line = std::string(kProgram) + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string DriveAndHost(const std::string& drive_path) {
  // Either path may hold a line break or an escape byte; the message stays one line.
  const platform::MappedPath mapped(drive_path);
  // Without a mapping, the drive shown is the first two bytes upper-cased ("q:\x" gives "Q:") or
  // "its drive" when there is no letter and colon.
  if (!mapped.mapped()) {
    const std::string drive = drive_path.size() >= 2 && drive_path[1] == ':'
                                  ? ToUpper(drive_path.substr(0, 2))
                                  : std::string("its drive");
    return TerminalText(drive_path) + ", " + TerminalText(drive) + " not mapped";
  }
  return TerminalText(drive_path) + ", host path " + TerminalText(mapped.host());
}

std::string Described(const Databank& d) {
  return "databank " + Shown(d.name) + " (" + DriveAndHost(d.path) + ")";
}

int ReadFailed(const Databank& d, const Failure& failure) {
  // Every kind gives kNotFound; only the wording differs.
  switch (failure.kind) {
    case FailureKind::kUnmapped:
      return Fail(kNotFound, UnmappedDrive(d));
    case FailureKind::kIsFolder:
      return Fail(kNotFound, Described(d) + " is a folder, not a databank file");
    case FailureKind::kNotRegular:
      return Fail(kNotFound, Described(d) + " " + std::string(kNotRegular));
    case FailureKind::kNotFound:
      return Fail(kNotFound, Described(d) + " not found");
    case FailureKind::kAccess:
      return Fail(kNotFound, "cannot read " + Described(d) + ": no read access: " + failure.Text());
    default:
      return Fail(kNotFound, "cannot read " + Described(d) + ": " + failure.Text());
  }
}

int WriteFailed(const Databank& d, const Failure& failure) {
  const std::string head = "could not write " + Described(d) + ": ";
  // Failures at the databank's own name say what stands there; others (the swap file, the
  // new copy of a rewrite) name their own file.
  if (failure.path != d.path) return Fail(kWriteFailed, head + failure.Text());
  // At the databank's own path, an unmapped drive and a missing folder count as not found
  // (kNotFound); every other kind is kWriteFailed.
  switch (failure.kind) {
    case FailureKind::kUnmapped:
      return Fail(kNotFound, UnmappedDrive(d));
    case FailureKind::kNotFound: {
      const std::string folder = FolderOf(d.path);
      return Fail(kNotFound, "folder " + Shown(folder) + " of " + Described(d) + " not found");
    }
    case FailureKind::kIsFolder:
      return Fail(kWriteFailed, head + "it is a folder, not a databank file");
    case FailureKind::kNotRegular:
      return Fail(kWriteFailed, head + "it " + std::string(kNotRegular));
    case FailureKind::kAccess:
      return Fail(kWriteFailed,
                  head + "no write access (read-only file or folder): " + failure.Text());
    case FailureKind::kBusy:
      return Fail(kWriteFailed,
                  head + "the file is locked by another writer (" + failure.Text() + ")");
    default:
      return Fail(kWriteFailed, head + failure.Text());
  }
}

}  // namespace qel::tool
