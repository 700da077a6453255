// Files on Windows: CreateFileW and its kin, every handle shared for read, write and delete.
#include "platform/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <thread>

#include "common/text.h"
#include "platform/close_requests.h"
#include "platform/fault_injection.h"
#include "platform/locked_file.h"
#include "platform/win32/win32.h"

namespace qel::platform {
namespace win32 {
namespace {

// Fault injection: 0 off; 1 this and every later step fails; n > 1 the n-th step from now.
// Touched only by FailNthWriteForTesting and InjectedFault.
int fault_countdown = 0;
DWORD fault_error = 0;

// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;

// The racy margin of each volume met so far, by volume serial number (the file system's name
// is asked once per volume). Touched only by RacyMarginOf.
std::map<std::uint64_t, std::int64_t> margins_by_volume;

}  // namespace

void Handle::Close() {
  if (!valid()) return;
  Count(Call::kClose);
  const DWORD saved = GetLastError();
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  SetLastError(saved);
}

FailureKind KindOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return FailureKind::kNotFound;
    case ERROR_DIRECTORY:
      return FailureKind::kIsFolder;
    case ERROR_BAD_FILE_TYPE:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_NOT_A_REPARSE_POINT:
      return FailureKind::kNotRegular;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_FILE_READ_ONLY:
      return FailureKind::kAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FailureKind::kBusy;
    case ERROR_FILE_TOO_LARGE:
      return FailureKind::kTooLarge;
    case ERROR_INVALID_NAME:
      return FailureKind::kInvalid;
    default:
      return FailureKind::kIo;
  }
}

Failure FailureOf(std::string_view step, const std::string& drive_path, DWORD error) {
  Failure failure{KindOf(error), std::string(step), drive_path, static_cast<int>(error), ""};
  if (error == ERROR_BAD_FILE_TYPE) {
    // What OpenRegular reports for a device or a pipe: said in the program's own words.
    failure.os_error = 0;
    failure.detail = "not a regular file";
  }
  return failure;
}

bool InjectedFault() {
  if (fault_countdown == 0) return false;
  if (fault_countdown > 1) {
    --fault_countdown;
    return false;
  }
  SetLastError(fault_error);
  return true;
}

namespace {

// Whether the link (reparse point) at path may be followed: it belongs to the user (or a
// trusted account), or no other account may change its folder. A link planted by another user
// in a folder others can write is never followed.
bool LinkMayBeFollowed(const std::wstring& path) {
  Count(Call::kOpen);
  Handle link(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  if (!link.valid()) return false;
  Count(Call::kStat);
  if (UntrustedOwner(link.get()).empty()) return true;
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  Count(Call::kOpen);
  Handle folder(CreateFileW(path.substr(0, slash).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (folder.valid()) Count(Call::kStat);
  return folder.valid() && UntrustedOwner(folder.get()).empty() &&
         WritableByOthers(folder.get(), /*folder=*/true).empty();
}

}  // namespace

Handle OpenRegular(const std::string& host, DWORD access, DWORD disposition, DWORD attributes) {
  const std::optional<std::wstring> path = SystemPath(host);
  if (!path) {
    SetLastError(ERROR_INVALID_NAME);
    return Handle();
  }
  Count(Call::kStat);
  const DWORD found = GetFileAttributesW(path->c_str());
  if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !LinkMayBeFollowed(*path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Handle();
  }
  // Backup semantics let a folder be opened too, so that it is told apart from a file that
  // may not be opened.
  const auto open = [&] {
    Count(Call::kOpen);
    return Handle(CreateFileW(path->c_str(), access, kShareAll, nullptr, disposition,
                              attributes | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  Handle handle = open();
  if (!handle.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
    WaitOutReplace(host, [&] { handle = open(); });
  }
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      Count(Call::kStat);
      const DWORD found = GetFileAttributesW(path->c_str());
      if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        SetLastError(ERROR_DIRECTORY);
        return Handle();
      }
    }
    SetLastError(error);
    return Handle();
  }
  BY_HANDLE_FILE_INFORMATION info;
  Count(Call::kStat);
  if (!GetFileInformationByHandle(handle.get(), &info)) return Handle();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    handle.Close();
    SetLastError(ERROR_DIRECTORY);
    return Handle();
  }
  Count(Call::kStat);
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    handle.Close();
    SetLastError(ERROR_BAD_FILE_TYPE);
    return Handle();
  }
  return handle;
}

std::int64_t FileTimeNs(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kTicksTo1970) * 100;
}

namespace {

FILETIME FileTimeOfNs(std::int64_t ns) {
  const auto ticks = static_cast<ULONGLONG>(ns / 100 + kTicksTo1970);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

FileStamp StampOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp stamp;
  stamp.mtime_ns = FileTimeNs(info.ftLastWriteTime);
  stamp.size = static_cast<std::int64_t>((static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) |
                                         info.nFileSizeLow);
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return stamp;
}

}  // namespace

std::optional<FileStamp> StampOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  Count(Call::kStat);
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return StampOfInfo(info);
}

std::optional<FileStamp> PushModificationTime(HANDLE handle, std::int64_t before_ns) {
  // The time is set explicitly after every change: the file system may take its own time to
  // record a write, and the stamp must differ at once.
  FILETIME now_time;
  GetSystemTimePreciseAsFileTime(&now_time);
  std::int64_t target = std::max(FileTimeNs(now_time), before_ns + 100);
  std::optional<FileStamp> stamp = StampOfHandle(handle);
  if (stamp) target = std::max(target, stamp->mtime_ns);
  const FILETIME time = FileTimeOfNs(target);
  Count(Call::kWrite);
  // Asked again: a file system keeps the time to its own step (FAT's 2 s), and when the time
  // could not be set the stamp is the one the write gave.
  if (SetFileTime(handle, nullptr, nullptr, &time) || !stamp) return StampOfHandle(handle);
  return stamp;
}

bool WriteAll(HANDLE handle, std::string_view bytes, std::int64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (InjectedFault()) return false;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    BOOL ok;
    Count(Call::kWrite);
    if (offset == kAtEnd) {
      // The end of the file as it is when the bytes go in.
      OVERLAPPED at{};
      at.Offset = 0xFFFFFFFF;
      at.OffsetHigh = 0xFFFFFFFF;
      ok = WriteFile(handle, bytes.data() + done, chunk, &written, &at);
    } else if (offset < 0) {
      ok = WriteFile(handle, bytes.data() + done, chunk, &written, nullptr);
    } else {
      OVERLAPPED at{};
      const auto position = static_cast<ULONGLONG>(offset) + done;
      at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      ok = WriteFile(handle, bytes.data() + done, chunk, &written, &at);
    }
    if (!ok) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

bool ChangeMarked(HANDLE handle) {
  // A shared lock's question: would it conflict? Only a writer's mark (an exclusive lock) does.
  OVERLAPPED mark{};
  mark.Offset = static_cast<DWORD>(LockedFile::kChangeOffset & 0xFFFFFFFF);
  mark.OffsetHigh = static_cast<DWORD>(LockedFile::kChangeOffset >> 32);
  Count(Call::kLock);
  if (LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &mark)) {
    Count(Call::kLock);
    UnlockFileEx(handle, 0, 1, 0, &mark);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
}

namespace {

// The racy margin (files.h) of the volume that holds the open file, whose volume serial
// number is `volume`. NTFS and ReFS keep the last-write time to 100 ns, taken from the
// system's clock, which moves on by a tick of at most 15.6 ms: the fine margin covers a step.
// (They may record a program's writes in the time only when it closes its handle: that gives
// a later stamp, never the same one.) FAT and exFAT keep 2 s or 10 ms steps, a network share
// keeps its server's time, and a file system not known may keep anything: the coarse margin.
std::int64_t RacyMarginOf(HANDLE handle, std::uint64_t volume) {
  const auto known = margins_by_volume.find(volume);
  if (known != margins_by_volume.end()) return known->second;
  std::int64_t margin = kRacyMarginCoarseNs;
  wchar_t name[MAX_PATH + 1] = {};
  Count(Call::kStat);
  if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                    MAX_PATH + 1)) {
    const std::wstring_view file_system(name);
    if (file_system == L"NTFS" || file_system == L"ReFS") margin = kRacyMarginFineNs;
  }
  margins_by_volume.emplace(volume, margin);
  return margin;
}

// The system's time now (the clock file times are taken from), in ns since 1970.
std::int64_t NowNs() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return FileTimeNs(now);
}

}  // namespace

Result<FileContent> ReadWhole(HANDLE handle, std::int64_t max_size, const std::string& drive_path) {
  constexpr std::string_view kStep = "cannot read";
  // Measured and slept on the real clocks, like the lock's wait.
  const auto start = std::chrono::steady_clock::now();
  const auto tries = WaitLimit(kReadTries);
  FileContent result;
  std::string& content = result.bytes;
  for (;;) {
    // The moment of reading: before the first look at the file, so that any change the read
    // may have missed comes after it.
    const std::int64_t read_at = NowNs();
    const std::optional<FileStamp> before = StampOfHandle(handle);
    if (!before) return FailureOf(kStep, drive_path, GetLastError());
    if (before->size > max_size) {
      return Failure{FailureKind::kTooLarge, std::string(kStep), drive_path, 0,
                     "it holds " + std::to_string(before->size) + " bytes, more than the " +
                         std::to_string(max_size) + " a databank may hold"};
    }
    if (!ChangeMarked(handle)) {
      try {
        content.resize(static_cast<std::size_t>(before->size));
      } catch (const std::bad_alloc&) {
        return Failure{FailureKind::kTooLarge, std::string(kStep), drive_path, 0,
                       "not enough memory to read its " + std::to_string(before->size) + " bytes"};
      }
      std::size_t got = 0;
      while (got < content.size()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(got & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(got) >> 32);
        DWORD n = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - got, 1u << 30));
        Count(Call::kRead);
        if (!::ReadFile(handle, content.data() + got, chunk, &n, &at)) {
          if (GetLastError() == ERROR_HANDLE_EOF) break;
          return FailureOf(kStep, drive_path, GetLastError());
        }
        if (n == 0) break;  // shorter than reported: the stamp below says it changed
        got += n;
      }
      content.resize(got);
      const std::optional<FileStamp> after = StampOfHandle(handle);
      if (!after) return FailureOf(kStep, drive_path, GetLastError());
      // No change of ours overlapped the read (it would have been marked at one of the two
      // looks, or have changed the stamp between them), and no other change showed.
      if (!ChangeMarked(handle) && *before == *after) {
        result.stamp = *after;
        result.settled = read_at - after->mtime_ns > RacyMarginOf(handle, after->device);
        return result;
      }
    }
    if (WaitCancelled()) return CancelledWait(std::string(kStep), drive_path);
    if (std::chrono::steady_clock::now() - start >= tries) {
      return Failure{FailureKind::kBusy, std::string(kStep), drive_path, 0,
                     "the file kept changing while it was read"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool IsDotName(const std::string& host) {
  const std::size_t slash = host.find_last_of("\\/");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start < host.size() && host[start] == '.';
}

}  // namespace win32

namespace {

using win32::FailureOf;
using win32::Handle;

// The attributes of what stands at path (links not followed); nullopt when nothing does.
std::optional<DWORD> AttributesAt(const MappedPath& path) {
  if (!path.mapped()) return std::nullopt;
  const std::optional<std::wstring> wide = win32::SystemPath(path.host());
  if (!wide) return std::nullopt;
  win32::Count(win32::Call::kStat);
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

// What stands at path, links followed: its information and whether it is a file on a disk.
struct Found {
  BY_HANDLE_FILE_INFORMATION info;
  bool disk_file;
};

std::optional<Found> FindFollowingHost(const std::string& host) {
  const std::optional<std::wstring> wide = win32::SystemPath(host);
  if (!wide) return std::nullopt;
  const auto open = [&] {
    win32::Count(win32::Call::kOpen);
    return Handle(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  Handle handle = open();
  if (!handle.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
    win32::WaitOutReplace(host, [&] { handle = open(); });
  }
  if (!handle.valid()) return std::nullopt;
  Found found{};
  win32::Count(win32::Call::kStat);
  if (!GetFileInformationByHandle(handle.get(), &found.info)) return std::nullopt;
  win32::Count(win32::Call::kStat);
  found.disk_file = GetFileType(handle.get()) == FILE_TYPE_DISK &&
                    (found.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return found;
}

std::optional<Found> FindFollowing(const MappedPath& path) {
  if (!path.mapped()) return std::nullopt;
  return FindFollowingHost(path.host());
}

// Marks an open file for deletion when its handle closes: the file this handle opened goes,
// never a file that has taken its name meanwhile.
void DeleteOnClose(HANDLE handle) {
  win32::Count(win32::Call::kWrite);
  FILE_DISPOSITION_INFO disposition{TRUE};  // its one member: delete the file
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

DWORD CreationAttributes(const std::string& host) {
  return win32::IsDotName(host) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

const int kDiskFullError = ERROR_DISK_FULL;
const int kIoError = ERROR_IO_DEVICE;

void FailNthWriteForTesting(int n, int error_number) {
  win32::fault_countdown = n > 0 ? n : 0;
  win32::fault_error = static_cast<DWORD>(error_number);
}

std::string FileStamp::ToString() const {
  char text[96];
  std::snprintf(text, sizeof text, "%lld.%09lld %lld %llu:%llu",
                static_cast<long long>(mtime_ns / 1'000'000'000),
                static_cast<long long>(mtime_ns % 1'000'000'000), static_cast<long long>(size),
                static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
  return text;
}

bool FileExists(const MappedPath& path) {
  const std::optional<Found> found = FindFollowing(path);
  return found && found->disk_file;
}

bool DirectoryExists(const MappedPath& path) {
  const std::optional<Found> found = FindFollowing(path);
  return found && (found->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const MappedPath& path) { return AttributesAt(path).has_value(); }

std::optional<std::int64_t> FileLength(const MappedPath& path) {
  const std::optional<FileStamp> stamp = StampOf(path);
  if (!stamp) return std::nullopt;
  return stamp->size;
}

std::optional<FileStamp> StampOf(const MappedPath& path) {
  const std::optional<Found> found = FindFollowing(path);
  if (!found || !found->disk_file) return std::nullopt;
  return win32::StampOfInfo(found->info);
}

Result<FileStamp> InspectFile(const MappedPath& path) {
  constexpr std::string_view kStep = "cannot read";
  if (!path.mapped()) return path.NoHostPath(kStep);
  Handle handle = win32::OpenRegular(path.host(), GENERIC_READ, OPEN_EXISTING);
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    // A name that exists but cannot be followed: a broken link.
    const std::optional<DWORD> attributes = AttributesAt(path);
    if (attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        win32::KindOf(error) == FailureKind::kNotFound) {
      Failure failure = FailureOf(kStep, path.drive(), ERROR_BAD_FILE_TYPE);
      failure.detail = "a broken link";
      return failure;
    }
    return FailureOf(kStep, path.drive(), error);
  }
  const std::optional<FileStamp> stamp = win32::StampOfHandle(handle.get());
  if (!stamp) return FailureOf(kStep, path.drive(), GetLastError());
  return *stamp;
}

std::optional<std::string> ModificationTimeText(const MappedPath& path) {
  const std::optional<Found> found = FindFollowing(path);
  if (!found) return std::nullopt;
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&found->info.ftLastWriteTime, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return std::nullopt;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", local.wMonth, local.wDay,
                local.wYear, local.wHour, local.wMinute, local.wSecond > 59 ? 59 : local.wSecond);
  return std::string(text);
}

std::string NameAsFound(const MappedPath& path) {
  if (!path.mapped()) return "";
  const std::optional<std::wstring> wide = win32::SystemPath(path.host());
  if (!wide) return "";
  WIN32_FIND_DATAW data;
  win32::Count(win32::Call::kOpen);
  const HANDLE search = FindFirstFileW(wide->c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return "";
  win32::Count(win32::Call::kClose);
  FindClose(search);
  if (std::optional<std::string> name = win32::NarrowExact(data.cFileName)) return *name;
  // A name the code page cannot spell: its short name can, where the volume keeps one.
  if (data.cAlternateFileName[0] != L'\0') return win32::Narrow(data.cAlternateFileName);
  return win32::Narrow(data.cFileName);
}

Result<FileContent> ReadFileContent(const MappedPath& path, std::int64_t max_size) {
  constexpr std::string_view kStep = "cannot read";
  if (!path.mapped()) return path.NoHostPath(kStep);
  Handle handle = win32::OpenRegular(path.host(), GENERIC_READ, OPEN_EXISTING);
  if (!handle.valid()) return FailureOf(kStep, path.drive(), GetLastError());
  return win32::ReadWhole(handle.get(), max_size, path.drive());
}

Result<std::string> ReadFile(const MappedPath& path, std::int64_t max_size) {
  Result<FileContent> content = ReadFileContent(path, max_size);
  if (!content) return content.failure();
  return std::move(content->bytes);
}

Status AppendToFile(const MappedPath& path, std::string_view bytes) {
  if (!path.mapped()) return path.NoHostPath("cannot open for writing");
  // Append access alone: every write lands at the end of the file, whoever else appends.
  Handle handle = win32::OpenRegular(path.host(), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                                     CreationAttributes(path.host()));
  if (!handle.valid()) return FailureOf("cannot open for writing", path.drive(), GetLastError());
  if (!win32::WriteAll(handle.get(), bytes, win32::kAtPosition)) {
    return FailureOf("cannot write", path.drive(), GetLastError());
  }
  return {};
}

Status CreateExclusive(const MappedPath& path, std::string_view bytes) {
  if (!path.mapped()) return path.NoHostPath("cannot create");
  const std::optional<std::wstring> wide = win32::SystemPath(path.host());
  if (!wide) return FailureOf("cannot create", path.drive(), ERROR_INVALID_NAME);
  // CREATE_NEW fails on any name that exists; a link planted there is never followed.
  win32::Count(win32::Call::kOpen);
  Handle handle(
      CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, win32::kShareAll, nullptr, CREATE_NEW,
                  CreationAttributes(path.host()) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    DWORD error = GetLastError();
    // A folder (or a file being deleted) at the name refuses access: the name is taken all
    // the same.
    if (error == ERROR_ACCESS_DENIED && AttributesAt(path)) error = ERROR_FILE_EXISTS;
    return FailureOf("cannot create", path.drive(), error);
  }
  if (!win32::WriteAll(handle.get(), bytes, win32::kAtPosition)) {
    // Take the half-written file away again, so that the name stays free.
    const Failure failure = FailureOf("cannot write", path.drive(), GetLastError());
    DeleteOnClose(handle.get());
    return failure;
  }
  return {};
}

Status RenameNoReplace(const MappedPath& from, const MappedPath& to) {
  if (!from.mapped()) return from.NoHostPath("cannot rename");
  if (!to.mapped()) return to.NoHostPath("cannot rename");
  const std::optional<std::wstring> source = win32::SystemPath(from.host());
  const std::optional<std::wstring> target = win32::SystemPath(to.host());
  if (!source || !target) return FailureOf("cannot rename", from.drive(), ERROR_INVALID_NAME);
  win32::Count(win32::Call::kWrite);
  if (!MoveFileExW(source->c_str(), target->c_str(), 0)) {
    return FailureOf("cannot rename", from.drive(), GetLastError());
  }
  // A hidden file of ours that takes a name listings show is shown from now on.
  if (win32::IsDotName(from.host()) && !win32::IsDotName(to.host())) {
    win32::Count(win32::Call::kStat);
    const DWORD attributes = GetFileAttributesW(target->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
      win32::Count(win32::Call::kWrite);
      SetFileAttributesW(target->c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
    }
  }
  return {};
}

Status DeleteFile(const MappedPath& path) {
  if (!path.mapped()) return path.NoHostPath("cannot remove");
  const std::optional<std::wstring> wide = win32::SystemPath(path.host());
  if (!wide) return FailureOf("cannot remove", path.drive(), ERROR_INVALID_NAME);
  win32::Count(win32::Call::kWrite);
  if (::DeleteFileW(wide->c_str())) return {};
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    win32::Count(win32::Call::kStat);
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = ERROR_DIRECTORY;
    }
  }
  return FailureOf("cannot remove", path.drive(), error);
}

Status MakeDirectories(const MappedPath& path) {
  constexpr std::string_view kStep = "cannot make folder";
  if (!path.mapped()) return path.NoHostPath(kStep);
  const std::string& host = path.host();
  // The names after the root ("C:" or "\\server\share"), one folder at a time.
  std::size_t start = 2;
  if (host.rfind("\\\\", 0) == 0) {
    start = host.find('\\', 2);
    start = start == std::string::npos ? host.size() : host.find('\\', start + 1);
    if (start == std::string::npos) start = host.size();
  }
  std::size_t at = start;
  while (at < host.size()) {
    std::size_t end = host.find('\\', at + 1);
    if (end == std::string::npos) end = host.size();
    const std::optional<std::wstring> prefix = win32::SystemPath(host.substr(0, end));
    at = end;
    if (!prefix) return FailureOf(kStep, path.drive(), ERROR_INVALID_NAME);
    win32::Count(win32::Call::kWrite);
    if (!CreateDirectoryW(prefix->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = GetLastError();
      win32::Count(win32::Call::kStat);
      const DWORD attributes = GetFileAttributesW(prefix->c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return FailureOf(kStep, path.drive(), error);
    }
  }
  if (!DirectoryExists(path)) return FailureOf(kStep, path.drive(), ERROR_DIRECTORY);
  return {};
}

Result<std::vector<std::string>> ListFiles(const MappedPath& dir) {
  constexpr std::string_view kStep = "cannot list";
  if (!dir.mapped()) return dir.NoHostPath(kStep);
  // Why a listing found nothing to list: no folder there, a file, or what the system said.
  const auto no_listing = [&](DWORD error) {
    if (!DirectoryExists(dir)) error = FileExists(dir) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
    return FailureOf(kStep, dir.drive(), error);
  };
  std::string pattern = dir.host();
  if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
  const std::optional<std::wstring> wide = win32::SystemPath(pattern + "*");
  if (!wide) return FailureOf(kStep, dir.drive(), ERROR_INVALID_NAME);
  WIN32_FIND_DATAW data;
  win32::Count(win32::Call::kOpen);
  const HANDLE search = FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's root lists no "." and "..": an empty one finds nothing at all.
    if (error == ERROR_FILE_NOT_FOUND && DirectoryExists(dir)) return names;
    return no_listing(error);
  }
  // The listing says what each entry is: only a link is looked at, to see what it leads to.
  do {
    const DWORD attributes = data.dwFileAttributes;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) !=
        0) {
      continue;
    }
    // A name the code page cannot spell would be recorded as another name: left out.
    const std::optional<std::string> name = win32::NarrowExact(data.cFileName);
    if (!name) continue;
    // A link counts when it leads to a regular file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      const std::optional<Found> target = FindFollowingHost(pattern + *name);
      if (!target || !target->disk_file) continue;
    }
    names.push_back(*name);
  } while ((win32::Count(win32::Call::kRead), FindNextFileW(search, &data)));
  const DWORD error = GetLastError();
  win32::Count(win32::Call::kClose);
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return FailureOf(kStep, dir.drive(), error);
  // Sorted by the lower-case form, then by the name; each form made once.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    std::string lower = ToLower(name);
    keyed.emplace_back(std::move(lower), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
  return names;
}

}  // namespace qel::platform
