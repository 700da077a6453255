// A test seam for the files module: makes its write steps fail as on a full or failing disk.
//
// The steps counted are every write, fsync and rename of LockedFile::WriteAt, Append and
// ReplaceContent, AppendToFile and CreateExclusive. After FailNthWriteForTesting(n, e) with
// n > 0, the n-th step from then on and every later one fail with the system's error number e
// (errno on Linux, GetLastError's code on Windows; a full disk stays full);
// FailNthWriteForTesting(0, 0) turns the failures off again.
#pragma once

namespace qel::platform {

void FailNthWriteForTesting(int n, int error_number);

// The system's error numbers of a full disk (ENOSPC, ERROR_DISK_FULL) and of an I/O error
// (EIO, ERROR_IO_DEVICE), for the tests that inject them.
extern const int kDiskFullError;
extern const int kIoError;

}  // namespace qel::platform
