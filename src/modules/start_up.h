// What a program of the family says at start-up about the folders the family uses, so that a
// person learns where its files went and what to mend when a folder is gone.
//
// Each line is for stderr, without the program's name in front (the program adds it). Paths
// are given as drive paths and as the host paths they map to.
#pragma once

#include <optional>
#include <string>

#include "databank/store.h"

namespace qel {

// What the store's start-up (Store::start_report) found about the family's temporary folder,
// each as one line, nullopt when there is nothing to say; both start the store when needed.
// A relative folder found recorded in C:\FileLoc and replaced:
std::optional<std::string> ReplacedFolderLine(databank::Store& store);
// A folder that is gone or could not be made, with its host path and how to mend it:
std::optional<std::string> UnusableFolderLine(databank::Store& store);

// On the family's first start on this drive C: (the store's start-up made C:\FileLoc), the
// line that says where things went, as host paths: the folder of drive C:, the STATUS
// databank (where the registry finds it: C:\FileLoc's "STATUS", else STATUS in the
// temporary folder) and the program folder. nullopt on any other start.
std::optional<std::string> FirstStartLine(databank::Store& store);

}  // namespace qel
