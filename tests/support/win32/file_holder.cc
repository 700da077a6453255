#include "support/win32/file_holder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/child_mode.h"

namespace qel::testing {
namespace {

// Opens the host file args[0] for reading, says "open", and holds it until its stdin ends or
// args[1] milliseconds passed. It shares read and write, and delete too when args[2] is
// "delete".
QEL_CHILD_MODE(HoldFile) {
  const DWORD sharing =
      FILE_SHARE_READ | FILE_SHARE_WRITE | (args.at(2) == "delete" ? FILE_SHARE_DELETE : 0);
  const HANDLE file = CreateFileW(std::filesystem::path(args.at(0)).wstring().c_str(), GENERIC_READ,
                                  sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::printf("open\n");
  std::fflush(stdout);
  if (args.at(1) == "stdin") {
    while (std::getchar() != EOF) {
    }
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args.at(1))));
  }
  CloseHandle(file);
  return 0;
}

}  // namespace

ChildProcess StartFileHolder(const std::string& host_path, const std::string& how_long,
                             HolderSharing sharing) {
  ChildProcess::Launch launch = ChildModeLaunch(
      "HoldFile",
      {host_path, how_long, sharing == HolderSharing::kWithDelete ? "delete" : "no-delete"});
  launch.stdin_open = true;
  ChildProcess holder(launch);
  EXPECT_TRUE(holder.WaitForOutput(
      [](const std::string& out, const std::string&) { return out == "open\n"; },
      std::chrono::seconds(30)))
      << holder.Kill();
  return holder;
}

}  // namespace qel::testing
