// ChildProcess on Windows: the reasons a start fails, and no handle of ours reaching the
// program but its three standard ones.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_mode.h"
#include "support/scratch.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

// Whether the handle whose value args[0] holds is open here and names a file ending in
// args[1]: "inherited" or "not inherited".
QEL_CHILD_MODE(HasHandle) {
  const auto handle =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(args.at(0))));
  wchar_t path[4096];
  DWORD flags = 0;
  DWORD n = 0;
  if (GetHandleInformation(handle, &flags)) {
    n = GetFinalPathNameByHandleW(handle, path, 4096, FILE_NAME_NORMALIZED);
  }
  const std::wstring name(path, n < 4096 ? n : 0);
  const std::wstring wanted = fs::path(args.at(1)).wstring();
  const bool found = name.size() >= wanted.size() &&
                     name.compare(name.size() - wanted.size(), wanted.size(), wanted) == 0;
  std::printf(found ? "inherited\n" : "not inherited\n");
  return 0;
}

TEST(ChildProcessTest, WhatCannotStartSaysWhy) {
  const ScratchDrive drive;
  drive.Write("C:\\script", "#!/bin/sh\nexit 0\n");  // no program of Windows
  const struct {
    ChildProcess::Launch launch;
    std::string why;
  } cases[] = {
      {{.program = drive.Host("C:\\missing")}, "CreateProcessW"},
      {{.program = drive.Host("C:\\script")}, "CreateProcessW"},
      {{.program = drive.c_root()}, "CreateProcessW"},
      {{.program = ChildProcess::ThisProgram(), .cwd = drive.Host("C:\\missing")},
       "working folder " + drive.Host("C:\\missing")},
      {{.program = ChildProcess::ThisProgram(), .user = ChildProcess::User{65534, 65534}},
       "another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch.program);
    ChildProcess child(c.launch);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.id(), 0);
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.Signal(ChildProcess::kKillSignal));
    const ChildProcess::Result r = child.Wait();
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.error.find("cannot start"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
    EXPECT_NE(::testing::PrintToString(r).find(c.why), std::string::npos);
  }
}

// A handle of ours that may be inherited does not reach the program: only its standard
// handles do.
TEST(ChildProcessTest, NoHandleOfOursIsInherited) {
  const ScratchDrive drive;
  drive.Write("C:\\inheritable-probe", "x");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle =
      CreateFileW(fs::path(drive.Host("C:\\inheritable-probe")).wstring().c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const ChildProcess::Result r = ChildProcess::Run(ChildModeLaunch(
      "HasHandle",
      {std::to_string(reinterpret_cast<std::uintptr_t>(handle)), "inheritable-probe"}));
  CloseHandle(handle);
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.out, "not inherited\n");
}

}  // namespace
}  // namespace qel::testing
