// What is looked at before a sheet is fed for files that could not be saved: a sheet that left the
// tray and cannot be written is lost, so a folder, a disk or a name that would refuse it stops the
// job first. Each looks at the output folder as the job opened it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/NewFiles.h"

namespace frontend {

// "" when a file can be made and written in `folder` (tried, so that a read-only mount refuses root
// too, and a full disk refuses the first bytes); else why not.
std::string CheckFileCanBeMade(const newfiles::Folder& folder);
// "" when the disk of `folder` has room for `sheetBytes` more and no file of `sideBytes` goes past
// the process's file size limit; else why not.
std::string CheckRoom(const newfiles::Folder& folder, std::uint64_t sheetBytes, std::uint64_t sideBytes);
// "" when none of `names` is taken in `folder` (a link there too); else which is.
std::string CheckNamesFree(const newfiles::Folder& folder, const std::vector<std::string>& names);

}  // namespace frontend
