// Helpers shared by the file facilities: host errors as Windows errors, case-insensitive lookup.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

namespace platform::detail {

// The Windows error for a failed host call on hostPath: a missing name is 2 when its folder exists
// and 3 when it does not; no access 5; a name that exists 183.
DWORD ErrorFromErrno(int error, const std::string& hostPath);

// Opens host file `hostPath` to write it (open(2) `flags`, O_NOFOLLOW added, mode 0666): a link at
// the name is never written through but refused with 5, as a file the caller may not write. The
// descriptor, or -1 with *error set.
int OpenHostForWriting(const std::string& hostPath, int flags, DWORD* error);

// The entry of host folder `folder` whose name equals `name` without regard to case (an exact match
// first, else the first in byte order), or empty when there is none.
std::string FindEntryNoCase(const std::string& folder, std::u16string_view name);

// True when a Windows name holds characters Windows refuses in file names.
bool HasInvalidNameCharacters(std::u16string_view name);

// Splits a full Windows path (GetFullWindowsPath form) into the host path of its folder and its
// last component. False with *error set.
bool SplitMappedPath(std::u16string_view path, std::string* hostFolder, std::u16string* lastName,
                     DWORD* error);

}  // namespace platform::detail
