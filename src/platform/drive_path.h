// Drive paths: the family's "C:\FileLoc" paths on a Linux host.
//
// The rest of the program speaks the original's paths: a drive letter, ":" and the rest,
// with "\" as separator ("C:\Apps\PM\STATUS"). This module maps them to host paths and back.
//
//   * Drive X maps to a host folder: the environment variable QEL_DRIVE_X when set
//     (QEL_DRIVE_C=/srv/qel/c); otherwise C: is $XDG_DATA_HOME/qel/drive_c (XDG_DATA_HOME
//     defaulting to ~/.local/share), created on first use, and Z: is the host root "/".
//     Other letters are unmapped: HostPathOf fails for them, as for a missing drive.
//   * "\" and "/" both separate; repeated separators count as one; "." is dropped and ".."
//     never climbs above a drive's root.
//   * Names of existing files and folders match without regard to letter case when there
//     is no exact match (an exact match wins; among several inexact ones the first in byte
//     order). Missing components keep the case given, so a new file gets that case.
//   * A path without a drive letter is relative to the process's current directory; one
//     that begins with a separator is relative to the root of the current directory's drive.
//
// The environment is read at every call, so a test may point QEL_DRIVE_C at a scratch
// folder with setenv() between calls.
//
// A drive path is mapped once per operation: the caller makes a MappedPath and hands it to
// every platform call of the operation (files.h, locked_file.h). Making one asks the system
// nothing: it spells the host path (SpelledHostPathOf). The letter-case lookup is made inside
// the platform, and only when it is needed: when a call finds nothing under the spelled path
// (the call is then made again under the path the lookup gives, when that differs), and
// before a call that creates a name (so that a file existing in another letter case is never
// doubled by a new one). So a call on a file that exists as spelled costs the system exactly
// what the call itself costs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace qel::platform {

// A drive path together with the host path it maps to. A path whose drive is unmapped, or that
// holds a NUL byte, has no host path, and every file operation on it fails with
// FailureKind::kUnmapped. On Windows a path also has no host path when one of its names cannot
// stand there as written (see Refusal below): every operation on it then fails with
// FailureKind::kInvalid, saying why, rather than reach a file of another name. Not to be
// shared between threads (the lookup is kept once made).
class MappedPath {
 public:
  // Spells the host path, without a system call for a path with a drive letter (a path
  // without one is looked up at once, against the current folder).
  MappedPath(std::string_view drive_path);  // NOLINT(google-explicit-constructor)
  MappedPath(const std::string& drive_path) : MappedPath(std::string_view(drive_path)) {}  // NOLINT
  MappedPath(const char* drive_path) : MappedPath(std::string_view(drive_path)) {}         // NOLINT

  const std::string& drive() const { return drive_; }
  bool mapped() const { return spelled_.has_value(); }
  // The host path with the letter-case lookup (HostPathOf), made at the first call and then
  // kept. REQUIRES: mapped()
  const std::string& host() const;
  // The host path as the drive path spells it (SpelledHostPathOf): the one to try first.
  // REQUIRES: mapped()
  const std::string& spelled() const { return *spelled_; }
  // The host path to try when nothing was found under the spelled one: the lookup's, when it
  // differs from the spelled path; nullptr when it does not (there is nothing else to try).
  // REQUIRES: mapped()
  const std::string* OtherCase() const;
  // The failure of the step `step` on a path without a host path. REQUIRES: !mapped()
  Failure NoHostPath(std::string_view step) const;

  // Makes a MappedPath kept from one operation to the next fit for the next: forgets the
  // letter-case lookup (the folders may have changed since), and says whether the path is
  // still spelled as it was when made (the environment that maps its drive is unchanged;
  // when it is not, a new MappedPath must be made). Costs no system call.
  bool Refresh() const;

 private:
  std::string drive_;
  std::optional<std::string> spelled_;
  // The length of the drive's folder at the start of spelled_, when a variable names the
  // drive's folder (npos when not).
  std::size_t folder_size_ = std::string::npos;
  mutable std::optional<std::string> host_;  // the lookup's, once made
  std::string refusal_;  // why a name cannot stand on this system; "" when the drive is unmapped
};

// Why the system cannot hold a name of a drive path as written, or "" when it can. Always ""
// on Linux (every byte but "/" and NUL may stand in a name there). On Windows a name is refused
// that ends in a dot or a blank (the system would drop them, and so reach another file), that
// holds one of < > : " | ? * or a control character (":" would name a stream of another
// file), or that is a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension).
std::string Refusal(std::string_view drive_path);

// The host path for a drive path, with the letter-case lookup above; nullopt when the drive
// letter is unmapped, or when the path holds a NUL byte (no host name can). Never fails
// otherwise: the path need not exist.
std::optional<std::string> HostPathOf(std::string_view drive_path);

// The host path for a drive path as it is spelled, without the letter-case lookup: the
// path HostPathOf gives whenever something exists under that spelling, so that a caller who
// finds something there needs no lookup. nullopt for a path without a drive letter or on
// an unmapped drive.
std::optional<std::string> SpelledHostPathOf(std::string_view drive_path);

// The drive path for an absolute host path: under the mapped drive whose folder is the
// longest prefix of it, else under Z:. A relative host path is first made absolute.
std::string DrivePathOf(std::string_view host_path);

// The pure part of the mapping, for tests: splits and normalises a drive path into its
// letter (upper case; 0 for a path without one) and its components.
struct ParsedDrivePath {
  char drive = 0;                  // 'A'..'Z', or 0 when the path has no drive letter
  bool rooted = false;             // began with a separator (after the drive, if any)
  std::vector<std::string> parts;  // normalised components, no "." or ".."
};
ParsedDrivePath ParseDrivePath(std::string_view drive_path);

// Whether a path names its drive: a drive letter and ":", then a separator or nothing
// ("C:\Temp", "c:/x", "D:"). Any other path ("tmp", "\Temp", "my:file") depends on the folder a
// program runs in.
bool IsAbsoluteDrivePath(std::string_view path);

// The host folder a drive letter maps to; nullopt when unmapped. Creates the default
// C: folder when it does not exist yet.
std::optional<std::string> DriveFolder(char drive);

}  // namespace qel::platform
