// The once-per-process extension of the executable search path by the maker's common-files folder.
// Call during start-up only: both use the process environment and a process-wide buffer.
#pragma once

#include "platform/base.h"

// Puts the folder last built by AddCommonFilesFolderToPath in front of "Path" unless the marker variable
// exists; then sets the marker to "true". False when "Path" is empty or missing or cannot be set.
bool PrependToPath(platform::LPCWSTR marker);

// Builds <common program files>\Zendrel\ and prepends it (PrependToPath). False when the folder cannot
// be given or the prepend fails.
bool AddCommonFilesFolderToPath(platform::LPCWSTR marker);
