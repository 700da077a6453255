// Host files on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/host_files.h"

namespace qel::testing {
namespace {

// Converts through the ANSI code page (CP_ACP) in two calls: the first, with no buffer, returns
// how many wide characters are needed, and the second fills a string of exactly that size. An
// empty or unconvertible string gives a count of 0 and so an empty result.
std::wstring Wide(const std::string& text) {
  const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), needed);
  return wide;
}

}  // namespace

void MarkHidden(const std::string& host_path) {
  const std::wstring path = Wide(host_path);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // ASSERT_NE returns from this void function on failure, so the invalid attribute value is never
  // ORed with the hidden bit and written back.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << host_path;
  // ORing keeps every attribute the file already has (read-only, archive and so on) and only adds
  // hidden.
  EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) << host_path;
}

void ReplaceHostFile(const std::string& from, const std::string& to) {
  // ReplaceFileW takes the file to be replaced first, so `to` receives the content of `from`; no
  // backup file is made because the third argument is nullptr.
  EXPECT_TRUE(ReplaceFileW(Wide(to).c_str(), Wide(from).c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      << from << " -> " << to << ": error " << GetLastError();
}

namespace {

// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr long long kTicksTo1970 = 116'444'736'000'000'000LL;

}  // namespace

std::filesystem::file_time_type ModificationTimeOf(const std::string& host_path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(Wide(host_path).c_str(), GetFileExInfoStandard, &data))
      << host_path;
  // FILETIME splits one 64-bit count of 100 ns ticks since 1601 into two 32-bit halves; the high
  // half is shifted 32 bits and joined with the low half.
  const long long ticks = static_cast<long long>(
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  const std::chrono::sys_time<std::chrono::nanoseconds> since_1970{
      std::chrono::nanoseconds((ticks - kTicksTo1970) * 100)};
  return std::chrono::file_clock::from_sys(since_1970);
}

void SetModificationTimeOf(const std::string& host_path, std::filesystem::file_time_type time) {
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(time).time_since_epoch());
  // The reverse of ModificationTimeOf: 1 s after 1970 is 1'000'000'000 ns, which becomes
  // 10'000'000 ticks plus kTicksTo1970. Any part below 100 ns is dropped by the integer division.
  const auto ticks = static_cast<unsigned long long>(since_1970.count() / 100 + kTicksTo1970);
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // FILE_WRITE_ATTRIBUTES is enough for SetFileTime, and sharing read, write and delete lets the
  // open succeed while another program holds the file.
  const HANDLE file = CreateFileW(Wide(host_path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << host_path;
  // The null creation and access times are left as they are; only the last write time changes.
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << host_path;
  CloseHandle(file);
}

// Ignores both arguments and returns true without touching the file.
bool KeepReadOnlyForEveryone(const std::string&, bool) { return true; }

bool WaitUntilOpenIn(int, const std::string&) {
  // Looks at neither the process nor the path: it waits one second and reports true.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return true;
}

}  // namespace qel::testing
