// The writers' lock on Windows: a named mutex of the machine for writers, and a byte-range
// lock (LockFileEx) on the byte at kLockOffset of the databank file, far past anything a
// reader reads.
//
// Windows enforces byte-range locks: a locked range cannot be read or written through any
// other handle. The byte-range lock therefore covers one byte that no databank reaches, and
// readers of the family (who read from 0 to the end) never meet it. It sets shared holders and
// writers apart, and two opens of one writer's thread (the mutex would let the thread in
// twice).
//
// The mutex is there for the replace. A rename over a file fails on Windows while anybody
// holds that file open, unless it has POSIX semantics (Windows 10 and later, on NTFS). Where
// there are none (older systems, FAT, and Wine) the holder must let go of its own handle to
// rename: writers waiting for the mutex hold no handle, and the mutex keeps them out
// meanwhile. There the replace is first a classic rename, which never leaves the name empty,
// and ReplaceFileW, which moves the old file aside first, only while readers keep refusing
// that. The system hands a mutex whose holder died (TerminateProcess too) to the next waiter
// as "abandoned", which counts as granted here.
//
// A file replaced while a shared holder waited keeps the byte-range lock on the old file:
// Open therefore checks, once the lock is granted, that the path still names the file it
// locked (volume serial number and file index), and starts again on the new file when it
// does not.
#include "platform/locked_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

#include "platform/close_requests.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/win32/win32.h"

namespace qel::platform {
namespace {

using win32::FailureOf;
using win32::Handle;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t AsNumber(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(LockedFile::kLockOffset & 0xFFFFFFFF);
  place.OffsetHigh = static_cast<DWORD>(LockedFile::kLockOffset >> 32);
  return place;
}

// Takes the byte-range lock without waiting; false (with the last error set) when it is held
// elsewhere.
bool TryLock(HANDLE handle, bool exclusive) {
  OVERLAPPED place = LockPlace();
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  win32::Count(win32::Call::kLock);
  return LockFileEx(handle, flags, 0, 1, 0, &place) != FALSE;
}

void Unlock(HANDLE handle) {
  // Closing the handle would release it too, but at a time of the system's choosing.
  OVERLAPPED place = LockPlace();
  win32::Count(win32::Call::kLock);
  UnlockFileEx(handle, 0, 1, 0, &place);
}

// Lets go of a file handle and its byte-range lock.
void CloseLocked(std::intptr_t& handle) {
  if (handle == -1) return;
  const DWORD saved = GetLastError();
  Unlock(AsHandle(handle));
  win32::Count(win32::Call::kClose);
  CloseHandle(AsHandle(handle));
  SetLastError(saved);
  handle = -1;
}

// Volume serial number and file index: which file a handle holds.
struct Identity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  win32::Count(win32::Call::kStat);
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<Identity> IdentityAt(const std::string& host) {
  const std::optional<std::wstring> wide = win32::SystemPath(host);
  if (!wide) return std::nullopt;
  win32::Count(win32::Call::kOpen);
  Handle handle(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  return IdentityOf(handle.get());
}

// ---- The writers' mutex

// The mutex's name for the databank at host: its folder as the system resolves it (links,
// short names), and its name, in capitals, hashed (names hold at most MAX_PATH characters).
std::wstring MutexName(const std::string& host) {
  const std::size_t slash = host.find_last_of('\\');
  const std::string folder = slash == std::string::npos ? host : host.substr(0, slash);
  const std::string name = slash == std::string::npos ? "" : host.substr(slash + 1);
  std::wstring key = win32::SystemPath(folder).value_or(L"");
  if (const std::optional<std::wstring> wide_folder = win32::SystemPath(folder)) {
    Handle handle(CreateFileW(wide_folder->c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.valid()) {
      std::wstring resolved(32768, L'\0');
      const DWORD n = GetFinalPathNameByHandleW(handle.get(), resolved.data(),
                                                static_cast<DWORD>(resolved.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n > 0 && n < resolved.size()) key = resolved.substr(0, n);
    }
  }
  key += L"\\" + win32::Wide(name).value_or(L"");
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  // FNV-1a, 64 bits, over the UTF-16 units.
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t unit : key) {
    hash ^= static_cast<std::uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  wchar_t text[17];
  std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(L"Global\\qel-databank-writers-") + text;
}

// Every user of the machine may wait on the mutex and release it.
SECURITY_ATTRIBUTES* OpenToEveryone() {
  static SECURITY_DESCRIPTOR descriptor;
  static SECURITY_ATTRIBUTES attributes;
  static const bool made = [] {
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return false;
    // A null access list: a lock between the programs of whoever runs them.
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) return false;
    attributes = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    return true;
  }();
  return made ? &attributes : nullptr;
}

// Waits for the writers' mutex of host until deadline, or until a close request cancels the
// wait; its handle (owned by this thread), or no handle with the last error set
// (ERROR_LOCK_VIOLATION when the wait ran out, ERROR_CANCELLED).
//
// The wait is one wait of the system on the mutex and the close requests' event together, so
// that the waiter keeps its place among the mutex's waiters: a wait cut into short slices
// would join the end of the queue at every slice, and with many busy writers one could wait
// without end. It is cut at a second all the same, so that a request noted without the event
// (before InstallCloseSignals) is seen within one.
Handle TakeWritersMutex(const std::string& host, std::chrono::steady_clock::time_point deadline) {
  const std::wstring name = MutexName(host);
  Handle mutex(CreateMutexW(OpenToEveryone(), FALSE, name.c_str()));
  if (!mutex.valid()) {
    mutex = Handle(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
  }
  if (!mutex.valid()) return Handle();
  HANDLE close_event = win32::CloseRequestEvent();
  for (;;) {
    if (WaitCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return Handle();
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
    const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::seconds(1));
    const HANDLE objects[2] = {mutex.get(), close_event};
    const DWORD count = close_event != nullptr ? 2 : 1;
    win32::Count(win32::Call::kLock);
    switch (WaitForMultipleObjects(count, objects, FALSE, static_cast<DWORD>(slice.count()))) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED_0:  // its holder ended without letting go
        return mutex;
      case WAIT_OBJECT_0 + 1:
        // A close request. During the shut-down it cancels nothing: the mutex alone, then.
        if (!WaitCancelled()) close_event = nullptr;
        break;
      case WAIT_TIMEOUT:
        if (left <= slice) {
          SetLastError(ERROR_LOCK_VIOLATION);
          return Handle();
        }
        break;
      default:
        return Handle();
    }
  }
}

// Holds the change byte (kChangeOffset) of a file while it lives (when it could be taken): a
// reader that finds it held reads again.
class ChangeMark {
 public:
  explicit ChangeMark(HANDLE file) : file_(file) {
    const auto deadline =
        std::chrono::steady_clock::now() + WaitLimit(std::chrono::milliseconds(1000));
    for (;;) {
      OVERLAPPED place = Place();
      win32::Count(win32::Call::kLock);
      if (LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
        held_ = true;
        return;
      }
      error_ = GetLastError();
      if (error_ != ERROR_LOCK_VIOLATION && error_ != ERROR_IO_PENDING) return;
      error_ = ERROR_LOCK_VIOLATION;
      if (WaitCancelled()) {
        error_ = ERROR_CANCELLED;
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ChangeMark() {
    if (!held_) return;
    OVERLAPPED place = Place();
    win32::Count(win32::Call::kLock);
    UnlockFileEx(file_, 0, 1, 0, &place);
  }
  ChangeMark(const ChangeMark&) = delete;
  ChangeMark& operator=(const ChangeMark&) = delete;
  bool held() const { return held_; }
  Failure Why(const std::string& path) const {
    if (error_ == ERROR_CANCELLED) return CancelledWait("cannot mark a change of", path);
    return FailureOf("cannot mark a change of", path, error_);
  }

 private:
  static OVERLAPPED Place() {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(LockedFile::kChangeOffset & 0xFFFFFFFF);
    place.OffsetHigh = static_cast<DWORD>(LockedFile::kChangeOffset >> 32);
    return place;
  }
  HANDLE file_;
  bool held_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

void ReleaseWritersMutex(std::intptr_t& mutex) {
  if (mutex == -1) return;
  const DWORD saved = GetLastError();
  win32::Count(win32::Call::kLock);
  ReleaseMutex(AsHandle(mutex));
  win32::Count(win32::Call::kClose);
  CloseHandle(AsHandle(mutex));
  SetLastError(saved);
  mutex = -1;
}

// Refusals of a replace or an open that go away when the other program lets go of the file.
bool IsTransientRefusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE;
}

// Errors of a system that has no rename with POSIX semantics.
bool IsUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Without a rename with POSIX semantics, how long a replace tries the classic rename, which
// never leaves the name empty but is refused while anybody holds the file open, before it
// takes ReplaceFileW, which readers holding the file do not stop but which is two steps. The
// family's programs hold a databank for a moment, so a free moment comes soon or not at all:
// readers that keep the file open at every try would hold each rewrite for this long.
constexpr std::chrono::milliseconds kClassicRenameWindow(10);

// Whether the system was found to have no rename with POSIX semantics (asked once).
std::atomic<bool> posix_rename_unsupported{false};

// FILE_RENAME_INFO as FileRenameInfoEx takes it (the headers at hand lack the class).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open file to target (a "\\?\" path), replacing what is there, with POSIX
// semantics: false with the last error set when refused or not supported.
bool RenameWithPosixSemantics(HANDLE file, const std::wstring& target) {
  // The system's own form of the path: "\??\C:\x".
  const std::wstring nt_path =
      target.rfind(L"\\\\?\\", 0) == 0 ? L"\\??\\" + target.substr(4) : target;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nt_path.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  std::memcpy(info, &flags, sizeof flags);  // the union's Flags member
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nt_path.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, nt_path.data(), nt_path.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

// Gives the new file what the old one had of its own: its access list and attributes.
void TakeOverSecurity(HANDLE from, HANDLE to) {
  DWORD needed = 0;
  GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<char> descriptor(needed);
  if (GetKernelObjectSecurity(from, DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                              &needed)) {
    SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, descriptor.data());
  }
}

void SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0: unchanged
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

Result<LockedFile> LockedFile::Open(const MappedPath& path, Mode mode, bool create,
                                    std::chrono::milliseconds wait) {
  const bool exclusive = mode == kExclusive;
  const std::string_view open_step = exclusive ? "cannot open for writing" : "cannot read";
  if (!path.mapped()) return path.NoHostPath(open_step);
  const std::string& host = path.host();
  // The wait is measured and slept on the real clocks: a test's fake clock must not turn a
  // lock held by another process into an instant failure.
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit(wait);
  const DWORD access = exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD disposition = create && exclusive ? OPEN_ALWAYS : OPEN_EXISTING;
  const DWORD attributes = win32::IsDotName(host) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  std::chrono::nanoseconds pause = std::chrono::milliseconds(1);
  bool cancelled = false;
  const auto sleep_or_give_up = [&]() {
    if (WaitCancelled()) {
      cancelled = true;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, std::chrono::milliseconds(10));
    return true;
  };
  // Opens the file as this mode does; no handle (with the last error) when it cannot be.
  const auto open = [&]() -> Handle {
    for (;;) {
      Handle handle = win32::OpenRegular(host, access, disposition, attributes);
      // Another program holds the file open without sharing it for a moment.
      if (!handle.valid() && GetLastError() == ERROR_SHARING_VIOLATION && sleep_or_give_up()) {
        continue;
      }
      if (handle.valid() && exclusive) {
        // A read-only file stays unchanged, even for a user whom the system would let write
        // (an administrator, or root under Wine).
        BY_HANDLE_FILE_INFORMATION info;
        win32::Count(win32::Call::kStat);
        if (GetFileInformationByHandle(handle.get(), &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
          SetLastError(ERROR_ACCESS_DENIED);
          return Handle();
        }
      }
      return handle;
    }
  };

  std::intptr_t mutex = -1;
  if (exclusive) {
    // Only a writer goes on to the mutex: the file opens for writing. Then it is let go of, so
    // that a writer waiting for the mutex holds nothing of the file.
    {
      Handle probe = open();
      if (!probe.valid()) {
        if (cancelled) return CancelledWait("cannot lock", path.drive());
        return FailureOf(open_step, path.drive(), GetLastError());
      }
    }
    Handle taken = TakeWritersMutex(host, deadline);
    if (!taken.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_CANCELLED) return CancelledWait("cannot lock", path.drive());
      return FailureOf("cannot lock", path.drive(),
                       error == ERROR_SUCCESS ? ERROR_LOCK_VIOLATION : error);
    }
    mutex = AsNumber(taken.Release());
  }
  const auto fail = [&](std::string_view step, DWORD error) -> Failure {
    ReleaseWritersMutex(mutex);
    if (cancelled) return CancelledWait(std::string(step), path.drive());
    return FailureOf(step, path.drive(), error);
  };
  for (;;) {
    Handle handle = open();
    if (!handle.valid()) return fail(open_step, GetLastError());
    bool locked = false;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
      if (TryLock(handle.get(), exclusive)) {
        locked = true;
        break;
      }
      error = GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) break;
      error = ERROR_LOCK_VIOLATION;
      if (!sleep_or_give_up()) break;
    }
    if (!locked) return fail("cannot lock", error);
    // The lock holds only if path still names the file that was locked; a writer that
    // replaced the file meanwhile leaves us holding a lock on the old one.
    // The look at the locked handle, taken with the lock held, gives the known stamp.
    const std::optional<FileStamp> held = win32::StampOfHandle(handle.get());
    const std::optional<Identity> now_at_path = IdentityAt(host);
    if (held && now_at_path && held->device == now_at_path->volume &&
        held->inode == ((std::uint64_t{now_at_path->index_high} << 32) | now_at_path->index_low)) {
      return LockedFile(path.drive(), host, AsNumber(handle.Release()), *held, mutex);
    }
    Unlock(handle.get());
    handle.Close();
    if (WaitCancelled()) {
      cancelled = true;
      return fail("cannot lock", ERROR_CANCELLED);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("cannot lock", ERROR_LOCK_VIOLATION);
  }
}

void LockedFile::Close() {
  CloseLocked(handle_);
  ReleaseWritersMutex(lock_);
}

namespace {

// The failure of an object that lost its file (see ReplaceContent).
Failure NoFileHeld(std::string_view step, const std::string& path) {
  return Failure{FailureKind::kIo, std::string(step), path, 0,
                 "the file could not be opened again after a replace"};
}

// Sets the end of the file back to `size`, after a write that may have stopped half-way. When
// this fails too nothing more can be done; the caller learns that the write failed.
void CutBackTo(HANDLE handle, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  win32::Count(win32::Call::kWrite);
  SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
}

}  // namespace

Result<std::string> LockedFile::ReadAll(std::int64_t max_size) {
  Result<FileContent> content = ReadContent(max_size);
  if (!content) return content.failure();
  return std::move(content->bytes);
}

Result<FileContent> LockedFile::ReadContent(std::int64_t max_size) {
  if (handle_ == -1) return NoFileHeld("cannot read", path_);
  Result<FileContent> content = win32::ReadWhole(AsHandle(handle_), max_size, path_);
  if (content) known_ = content->stamp;
  return content;
}

std::optional<FileStamp> LockedFile::Stamp() {
  if (handle_ == -1) return std::nullopt;
  return win32::StampOfHandle(AsHandle(handle_));
}

Status LockedFile::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (handle_ == -1) return NoFileHeld("cannot write", path_);
  const HANDLE handle = AsHandle(handle_);
  if (offset < 0) return FailureOf("cannot write", path_, ERROR_NEGATIVE_SEEK);
  if (bytes.empty()) return {};
  const ChangeMark mark(handle);
  if (!mark.held()) return mark.Why(path_);
  // The bytes written over, to put back should the write stop half-way.
  std::string old(bytes.size(), '\0');
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<ULONGLONG>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
  DWORD old_length = 0;
  win32::Count(win32::Call::kRead);
  if (!::ReadFile(handle, old.data(), static_cast<DWORD>(old.size()), &old_length, &at)) {
    old_length = 0;
  }
  if (!win32::WriteAll(handle, bytes, offset)) {
    const Failure failure = FailureOf("cannot write", path_, GetLastError());
    if (old_length > 0) {
      OVERLAPPED back = at;
      DWORD written = 0;
      // Nothing more can be done when this fails too; the caller learns that the write failed.
      win32::Count(win32::Call::kWrite);
      WriteFile(handle, old.data(), old_length, &written, &back);
    }
    CutBackTo(handle, known_.size);
    return failure;
  }
  if (const std::optional<FileStamp> after = win32::PushModificationTime(handle, known_.mtime_ns)) {
    known_ = *after;
  }
  return {};
}

Status LockedFile::Append(std::string_view bytes) {
  if (handle_ == -1) return NoFileHeld("cannot write", path_);
  const HANDLE handle = AsHandle(handle_);
  if (bytes.empty()) return {};
  // Every append is marked on Windows. The system documents no order in which a reader's look
  // at the file's length and the copy of the new bytes are made visible, so a reader could be
  // told a length that counts part of the new line; the mark makes it read again.
  const ChangeMark mark(handle);
  if (!mark.held()) return mark.Why(path_);
  if (!win32::WriteAll(handle, bytes, win32::kAtEnd)) {
    // A write that stopped half-way (a disk that filled) would leave part of a line: a reader
    // would take its key with a cut value. The file goes back to its known length.
    const Failure failure = FailureOf("cannot write", path_, GetLastError());
    CutBackTo(handle, known_.size);
    return failure;
  }
  if (const std::optional<FileStamp> after = win32::PushModificationTime(handle, known_.mtime_ns)) {
    known_ = *after;
  }
  return {};
}

Status LockedFile::ReplaceContent(std::string_view bytes, std::chrono::milliseconds wait) {
  if (handle_ == -1) return NoFileHeld("cannot write", path_);
  BY_HANDLE_FILE_INFORMATION old;
  win32::Count(win32::Call::kStat);
  if (!GetFileInformationByHandle(AsHandle(handle_), &old)) {
    return FailureOf("cannot write", path_, GetLastError());
  }
  // Through a link, the file it leads to is replaced and the link kept. The name keeps the
  // letter case the folder lists it with, whatever case the path was given in.
  std::string target = host_;
  if (const std::optional<std::wstring> wide = win32::SystemPath(host_)) {
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      std::wstring final_path(32768, L'\0');
      const DWORD n = GetFinalPathNameByHandleW(AsHandle(handle_), final_path.data(),
                                                static_cast<DWORD>(final_path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0 || n >= final_path.size()) return FailureOf("cannot write", path_, GetLastError());
      final_path.resize(n);
      const std::optional<std::string> narrow = win32::NarrowExact(final_path);
      if (!narrow) return FailureOf("cannot write", path_, ERROR_INVALID_NAME);
      target = *narrow;
    }
  }
  if (const std::optional<std::wstring> wide = win32::SystemPath(target)) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide->c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (const std::optional<std::string> name = win32::NarrowExact(found.cFileName)) {
        target = target.substr(0, target.find_last_of('\\') + 1) + *name;
      }
    }
  }
  const std::size_t slash = target.find_last_of('\\');
  const std::string temp = target.substr(0, slash + 1) +
                           HiddenCopyName(target.substr(slash + 1), CurrentProcessId(), ".tmp");
  const std::optional<std::wstring> wide_temp = win32::SystemPath(temp);
  const std::optional<std::wstring> wide_target = win32::SystemPath(target);
  if (!wide_temp || !wide_target) return FailureOf("cannot write", path_, ERROR_INVALID_NAME);
  // The new copy is named in failures by its drive path.
  const auto failed = [&](std::string_view step, DWORD error) {
    return FailureOf(step, DrivePathOf(temp), error);
  };

  // Hidden, so that listings skip it while it exists.
  Handle file;
  for (int attempt = 0; attempt < 2 && !file.valid(); ++attempt) {
    win32::Count(win32::Call::kOpen);
    file = Handle(CreateFileW(wide_temp->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                              win32::kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A leftover of a crashed process that had our process id: nobody else can own it.
    if (!file.valid() && GetLastError() == ERROR_FILE_EXISTS && attempt == 0) {
      ::DeleteFileW(wide_temp->c_str());
    }
  }
  if (!file.valid()) return failed("cannot create", GetLastError());
  // Removes the copy: through its handle while there is one (the file it opened, whatever
  // name it has), else by its name.
  const auto drop_copy = [&] {
    if (file.valid()) {
      FILE_DISPOSITION_INFO disposition{TRUE};  // its one member: delete the file
      SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
      file.Close();
    } else {
      ::DeleteFileW(wide_temp->c_str());
    }
  };
  const auto fail = [&](std::string_view step) -> Status {
    const Failure failure = failed(step, GetLastError());
    drop_copy();
    return failure;
  };
  TakeOverSecurity(AsHandle(handle_), file.get());
  if (!win32::WriteAll(file.get(), bytes, 0)) return fail("cannot write");
  const std::optional<FileStamp> copy_stamp =
      win32::PushModificationTime(file.get(), win32::FileTimeNs(old.ftLastWriteTime));
  if (!copy_stamp) return fail("cannot write");
  win32::Count(win32::Call::kWrite);
  if (win32::InjectedFault() || !FlushFileBuffers(file.get())) return fail("cannot flush");
  const std::optional<Identity> written = IdentityOf(file.get());

  // The copy takes the name, tried again while another program refuses it, until `wait` has
  // passed or a close request came.
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit(wait);
  // Without POSIX semantics: how long the classic rename is tried alone before ReplaceFileW
  // may follow it.
  const auto classic_until = std::chrono::steady_clock::now() + kClassicRenameWindow;
  std::chrono::milliseconds pause(1);
  DWORD error = ERROR_SUCCESS;
  bool renamed = false;
  bool cancelled = false;
  for (;;) {
    win32::Count(win32::Call::kWrite);  // the rename, whichever way it is made
    if (win32::InjectedFault()) {
      error = GetLastError();
    } else if (!posix_rename_unsupported) {
      renamed = RenameWithPosixSemantics(file.get(), *wide_target);
      error = renamed ? ERROR_SUCCESS : GetLastError();
      if (!renamed && IsUnsupported(error)) {
        posix_rename_unsupported = true;
        continue;
      }
    } else {
      // Without POSIX semantics, a classic rename over the old file: one step, so that the name
      // never stands empty. Any open handle of the old file refuses it: this object lets go of
      // its own (the mutex still keeps other writers out) and tries again while readers hold
      // the file.
      CloseLocked(handle_);
      renamed = MoveFileExW(wide_temp->c_str(), wide_target->c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
      error = renamed ? ERROR_SUCCESS : GetLastError();
      // Readers that kept the file open at every try for a while: ReplaceFileW replaces a file
      // that others hold open with delete sharing. It moves the old file aside before the copy
      // takes the name, so a kill in between leaves the name empty; hence it comes second. It
      // cannot take a path this long under Wine, and it is asked first whether anybody holds
      // the file without delete sharing: Wine's ReplaceFileW leaves a file of its own behind
      // each time it is refused.
      if (!renamed && IsTransientRefusal(error) && target.size() + 16 < MAX_PATH &&
          std::chrono::steady_clock::now() >= classic_until) {
        Handle probe(CreateFileW(wide_target->c_str(), DELETE | SYNCHRONIZE, win32::kShareAll,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!probe.valid()) {
          error = GetLastError();
        } else {
          probe.Close();
          file.Close();  // ReplaceFileW opens the copy without sharing it
          renamed = ReplaceFileW(wide_target->c_str(), wide_temp->c_str(), nullptr,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                 nullptr, nullptr) != FALSE;
          error = renamed ? ERROR_SUCCESS : GetLastError();
          if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file has left the name but the copy could not take it: the copy goes
            // there now, so that the databank is never missing for long.
            renamed = MoveFileExW(wide_temp->c_str(), wide_target->c_str(), 0) != FALSE;
            error = renamed ? ERROR_SUCCESS : GetLastError();
          }
        }
      }
    }
    if (renamed) break;
    const auto now = std::chrono::steady_clock::now();
    const bool transient = IsTransientRefusal(error) || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
    if (!transient || now >= deadline) break;
    if (WaitCancelled()) {
      cancelled = true;
      break;
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }

  if (!renamed) {
    drop_copy();
    if (handle_ == -1) {
      // The old file, held again (the mutex kept other writers away from it meanwhile).
      Handle again = win32::OpenRegular(host_, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
      if (again.valid() && TryLock(again.get(), /*exclusive=*/true)) {
        handle_ = AsNumber(again.Release());
      }
    }
    if (cancelled) return CancelledWait("cannot replace", path_);
    if (!IsTransientRefusal(error)) return failed("cannot rename", error);
    char waited[32];
    std::snprintf(waited, sizeof waited, "%.1f", std::chrono::duration<double>(wait).count());
    return Failure{FailureKind::kBusy, "cannot replace", path_, 0,
                   "another program holds it open without delete sharing (" +
                       OsErrorText(static_cast<int>(error)) + "); given up after " + waited + " s"};
  }

  // The copy is the databank now. It is held through a handle of its own, without the copy's
  // delete access (which would refuse every opener that does not share delete), takes the old
  // file's attributes (so it is no longer hidden), and is locked before the old file's handle
  // goes, so that writers waiting on the old file move on to it. Should the handle not be had,
  // this object holds no file from now on; the content is in place all the same.
  file.Close();
  Handle next = win32::OpenRegular(target, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  bool held = next.valid();
  if (held) {
    // The file index tells whether the name still holds the copy (a handle renamed along may
    // name its volume otherwise under Wine).
    const std::optional<Identity> now = IdentityOf(next.get());
    held = now && written && now->index_high == written->index_high &&
           now->index_low == written->index_low && TryLock(next.get(), /*exclusive=*/true);
  }
  if (held) SetAttributes(next.get(), old.dwFileAttributes);
  CloseLocked(handle_);
  known_ = *copy_stamp;
  if (held) {
    // Asked of the file as it holds the name (a handle renamed along may name its volume
    // otherwise under Wine).
    if (const std::optional<FileStamp> now = win32::StampOfHandle(next.get())) known_ = *now;
    handle_ = AsNumber(next.Release());
  }
  return {};
}

void LockedFile::RemoveCopiesOfDeadWriters() {
  const std::size_t slash = host_.find_last_of('\\');
  if (slash == std::string::npos) return;
  const std::string folder = host_.substr(0, slash);
  // The copies carry the file's name as the folder lists it.
  std::string name = host_.substr(slash + 1);
  if (const std::optional<std::wstring> wide = win32::SystemPath(host_)) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide->c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (const std::optional<std::string> listed = win32::NarrowExact(found.cFileName))
        name = *listed;
    }
  }
  const std::optional<std::wstring> pattern = win32::SystemPath(folder + "\\*");
  if (!pattern) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern->c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  const int own = CurrentProcessId();
  std::vector<std::string> dead;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::optional<std::string> listed = win32::NarrowExact(entry.cFileName);
    if (!listed) continue;
    const std::optional<int> writer = HiddenCopyWriter(*listed, name);
    if (writer && *writer != own && !ProcessRunning(*writer)) dead.push_back(*listed);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  for (const std::string& copy : dead) {
    // DeleteFileW removes a link itself, never what it leads to, and no folder.
    if (const std::optional<std::wstring> wide = win32::SystemPath(folder + "\\" + copy)) {
      ::DeleteFileW(wide->c_str());
    }
  }
}

namespace win32 {

void WaitOutReplace(const std::string& host, const std::function<void()>& look_again) {
  const DWORD missing = GetLastError();
  const std::wstring name = MutexName(host);
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  if (mutex == nullptr) {  // no writer of ours at this databank
    SetLastError(missing);
    return;
  }
  const DWORD waited = WaitForSingleObject(mutex, 2000);
  look_again();
  const DWORD error = GetLastError();
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  SetLastError(error);
}

}  // namespace win32

}  // namespace qel::platform
