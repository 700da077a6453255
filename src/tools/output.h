// What qel-databank prints: values on stdout, and each complaint as one line on stderr.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "databank/store.h"
#include "platform/failure.h"

namespace qel::tool {

// The exit statuses of the tool (the table of the README and of qel-databank(1)).
enum ExitCode : int {
  kOk = 0,
  kNotFound = 1,     // a databank, key, folder or STATUS databank was not found
  kUsage = 2,        // unknown command or option, wrong number of arguments, a key or value refused
  kWriteFailed = 3,  // a write failed: read-only file, a lock held by another writer, I/O
                     // error, or the standard output (a full disk)
  kEditConflict = 4,  // edit: the databank changed while it was edited; the edit is kept
  kEditNotSaved = 5,  // edit: the editor failed or the edited text was refused; it is kept
};

inline constexpr std::string_view kProgram = "qel-databank";

// Writes text to stdout as it is: kOk, or kWriteFailed after saying on stderr that the
// output refused it.
[[nodiscard]] int Print(std::string_view text);
// A text as it appears inside a one-line message: quoted, with line breaks and other control
// bytes spelled out so that the message stays on one line.
std::string Shown(std::string_view text);
// Prints "qel-databank: message" on stderr and returns code.
int Fail(int code, const std::string& message);
// Prints "qel-databank: message" on stderr: a remark that does not change the exit status.
void Note(const std::string& message);

// A databank argument, resolved as the program resolves its names.
struct Databank {
  std::string name;  // the name handed to the store (a host path turned into its drive path)
  std::string path;  // the drive path it resolves to
};
// "databank "Data" (C:\Apps\PM\Data, host path /home/me/.local/share/qel/drive_c/Apps/PM/Data)".
std::string Described(const Databank& d);
// "C:\Apps\PM, host path /home/me/..." for a drive path; "Q:\x, drive Q: not mapped".
std::string DriveAndHost(const std::string& drive_path);

// The complaint about a databank that could not be read (Store::Inspect's failure).
int ReadFailed(const Databank& d, const Failure& failure);
// The complaint about a write the store could not make, from the failure it returned.
int WriteFailed(const Databank& d, const Failure& failure);

}  // namespace qel::tool
