// What the Windows implementation shares between its files: text at the system's edge,
// handles, failures and stamps.
//
// Texts of the program are bytes in the family's ANSI code page (CP_ACP); the system's
// functions used here are the wide-character (...W) ones. Every path and every value crosses
// between the two here, and nowhere else. Host paths are drive paths in the system's own form
// ("C:\Users\x\Temp\qel-1\c\FileLoc"); they get the "\\?\" prefix at the edge, so that paths
// longer than MAX_PATH work and the system reads no name any other way than as written.
#pragma once

#include <windows.h>
// The platform's own DeleteFile (files.h) is no alias of the system's DeleteFileW.
#undef DeleteFile

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_path.h"
#include "platform/failure.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace qel::platform::win32 {

// ---- Text at the edge (text.cc)

// UTF-16 of a text in the ANSI code page; nullopt when it is no text of that code page.
std::optional<std::wstring> Wide(std::string_view text);
// The text in the ANSI code page of UTF-16; nullopt when a character has no byte there (a
// best-fit stand-in would name another file).
std::optional<std::string> NarrowExact(std::wstring_view text);
// As NarrowExact, with "?" for what the code page lacks (for messages only).
std::string Narrow(std::wstring_view text);

// The wide form of a host path for the system's functions: "\\?\C:\x", "\\?\UNC\server\x";
// nullopt when the path is no text of the code page. A path that is neither absolute nor UNC
// is handed on as it is.
std::optional<std::wstring> SystemPath(const std::string& host);

// ---- Drives (drive_map.cc)

// The drive path of a host path inside a folder that a drive letter stands for by QEL_DRIVE_X;
// nullopt for every other path.
std::optional<std::string> DrivePathWithinMap(std::string_view host_path);

// ---- Accounts and access lists (security.cc)

// The security identifier of the user who runs this process; empty when it cannot be had.
std::vector<BYTE> CurrentUserSid();

// Security attributes whose access list gives the user who runs this process alone access
// (protected: nothing is inherited from the folder), for what is made for the user only.
class PrivateSecurity {
 public:
  PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  // nullptr when the access list could not be made (the folder's own is inherited then).
  SECURITY_ATTRIBUTES* attributes() { return made_ ? &attributes_ : nullptr; }

 private:
  std::vector<BYTE> sid_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool made_ = false;
};

// What an access list lets accounts other than the trusted ones do to an object: "" when
// nobody else may change it, else a text saying who may ("may be written by every user",
// "may be written by group [BUILTIN\\Users] (S-1-5-32-545)"). trusted: the user who runs this
// process, SYSTEM, the Administrators group, and the accounts QEL_TRUSTED_USERS names (trust.h); a
// folder's right to add subfolders (which replaces nothing of ours) does not count.
std::string WritableByOthers(HANDLE object, bool folder);
// Whether the owner of an object is trusted (as above); "" when it is, else a text naming it
// ("is owned by user [HOST\\bo] (S-1-5-21-...)").
std::string UntrustedOwner(HANDLE object);

// ---- Close requests (close_requests.cc)

// The event a close request sets, for waits on system objects that must end at once on a
// request (WaitForMultipleObjects); nullptr before InstallCloseSignals. It stays set until
// the request is taken, so a wait that finds it set asks WaitCancelled() what to do.
HANDLE CloseRequestEvent();

// ---- Environment (environment.cc)

// The value of an environment variable as the system holds it; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);

// ---- Handles and failures (files.cc)

// Owns a HANDLE and closes it.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes the handle keeping the thread's last error.
  void Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The file calls of the system, counted for FileCallsForTesting (files_test_helper.h): a
// query of a file's or a volume's information or attributes by name or handle is a stat; a
// file, folder or listing opened an open; a read of bytes or of a listing's next entries a
// read; a write of bytes, length, times or attributes a write; a byte-range lock taken, asked
// or released, and the writers' mutex taken, a lock; a handle closed a close.
using Call = FileCall;
inline void Count(Call call) { CountFileCall(call); }

// The sharing of every handle this program opens: never in the way of another program's
// read, write, delete or replace.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The failure of a step on a drive path with the system's error code, its kind taken from the
// code.
Failure FailureOf(std::string_view step, const std::string& drive_path, DWORD error);
// The kind of failure a system error code means.
FailureKind KindOf(DWORD error);

// Called before each write step; true (with the last error set) when fault injection makes it
// fail.
bool InjectedFault();

// Opens the host path of a regular file (reparse points followed) with the access given and
// kShareAll. Fails with ERROR_DIRECTORY for a folder and ERROR_BAD_FILE_TYPE for anything that
// is not a file on a disk (a device, a pipe), the last error set and no handle.
Handle OpenRegular(const std::string& host, DWORD access, DWORD disposition,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// The stamp of an open file: last-write time (100 ns), size, volume serial number, file index.
std::optional<FileStamp> StampOfHandle(HANDLE handle);
// The time of a FILETIME in nanoseconds since 1970 (negative before).
std::int64_t FileTimeNs(const FILETIME& time);
// Sets the last-write time of an open file to the system's time now, or to just after
// before_ns when the clock has not moved past it, so that every change gives the file a new
// stamp and the stamps of one file never repeat; the file's stamp afterwards (nullopt when it
// cannot be had).
std::optional<FileStamp> PushModificationTime(HANDLE handle, std::int64_t before_ns);

// Writes all bytes at offset, looping on short writes; each call of the system is one write
// step for fault injection. The offset kAtPosition writes at the handle's position (the end,
// for a handle opened to append), kAtEnd at the end of the file as it is at each write.
inline constexpr std::int64_t kAtPosition = -1;
inline constexpr std::int64_t kAtEnd = -2;
bool WriteAll(HANDLE handle, std::string_view bytes, std::int64_t offset);
// The whole file from its start, as one change of this program left it (files.h, ReadFile):
// a read that a change in place overlapped (the change byte, kChangeOffset, held) or during
// which the stamp changed is read again, for up to a second (WaitLimit); at most the size the
// file reports (kTooLarge above max_size).
// With the content, the stamp the file had during the read and whether it was settled
// (files.h, Racy stamps).
Result<FileContent> ReadWhole(HANDLE handle, std::int64_t max_size, const std::string& drive_path);
// Whether a writer holds the change byte of the open file (a change in place is under way).
bool ChangeMarked(HANDLE handle);

// A file found missing may be in the middle of a replace by a writer of this program where
// the system renames in two steps (Wine's ReplaceFileW moves the old file aside first). When a
// writer holds the databank's writers' mutex (locked_file.cc), this waits until it lets go and
// calls `look_again` while holding the mutex itself, so that no other writer's replace can be
// half-way meanwhile. It keeps the last error `look_again` left. Nothing is called when no
// writer is around: the file is missing indeed.
void WaitOutReplace(const std::string& host, const std::function<void()>& look_again);

// Whether the name of a host path begins with "." (the files the program keeps out of
// listings); such files are made with the hidden attribute, which is how listings on Windows
// know them.
bool IsDotName(const std::string& host);

}  // namespace qel::platform::win32
