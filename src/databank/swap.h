// Swap files: the family's lock for whole-file rewrites.
//
// Swap file name: the temporary folder, "\DSP.", the folder name, ".", the file name as the
// folder lists it, ".TMP". The folder name is the last folder of the databank text ("TEMP"
// for "C:\TEMP\STATUS"). It is "Root" when the text has no folder ("STATUS"), for the root
// databank "C:\FileLoc", and for any file directly in a drive root ("D:\x" gives
// "DSP.Root.x.TMP"), since a drive ("D:") cannot stand in a file name; such databanks share
// their swap name and so merely exclude each other. "\" and "/" both separate folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "databank/store.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/locked_file.h"

namespace qel::databank {

// The swap file name of a databank text in a temporary folder.
std::string SwapPathOf(const std::string& temp_dir, std::string_view databank);

// A swap file this process created.
struct SwapClaim {
  std::string path;
  std::optional<platform::FileStamp> stamp;  // of the file this call created
  bool waited = false;                       // another writer's swap file was met first
};

// Waits until no other writer holds the databank's swap file and claims it by creating it
// exclusively (its content: this process's id and a line end). Fails when the swap could not
// be claimed (a name that cannot be deleted, a temporary folder that cannot be written): the
// caller then gives its rewrite up. The claim must be given back with ReleaseSwap.
Result<SwapClaim> AllocateSwap(Store& store, std::string_view databank);
// Deletes the swap file of a claim, but only while it is still the file the claim created.
void ReleaseSwap(const SwapClaim& claim);

// Replaces the content of the locked databank file at path (LockedFile::ReplaceContent). A
// replace that another program refuses (on Windows, one that holds the file open without
// delete sharing) is tried again for up to the swap time-out; when it is given up, the line
// "!!! Replace refused [path] TIMEOUT. Write given up." goes to the I/O log whatever the
// logging switch says, as the swap time-out line does, and the failure is returned.
Status ReplaceLocked(Store& store, platform::LockedFile& file, std::string_view content,
                     const std::string& path);

}  // namespace qel::databank
