// The file calls of each system's implementation, counted for the test seam
// files_test_helper.h. Included by the implementations only; each says which of its calls is
// which kind.
#pragma once

namespace qel::platform {

enum class FileCall { kStat, kOpen, kRead, kWrite, kLock, kClose };

// Counts one call (FileCallsForTesting gives the counts).
void CountFileCall(FileCall call);

}  // namespace qel::platform
