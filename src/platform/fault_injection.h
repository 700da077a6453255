// A test seam for the files module: makes its write steps fail as on a full or failing disk.
//
// The steps counted are every write, fsync and rename of LockedFile::WriteAt, Append and
// ReplaceContent, AppendToFile and CreateExclusive. After FailNthWriteForTesting(n, e) with
// n > 0, the n-th step from then on and every later one fail with errno e (a full disk stays
// full); FailNthWriteForTesting(0, 0) turns the failures off again.
#pragma once

namespace qel::platform {

void FailNthWriteForTesting(int n, int error_number);

}  // namespace qel::platform
