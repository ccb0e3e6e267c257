// System queries used by the driver library and the panel.
#pragma once

#include <string>

#include "platform/base.h"

// True on 64-bit Windows: the system library exports GetSystemWow64DirectoryW and the call does not
// fail with ERROR_CALL_NOT_IMPLEMENTED.
bool IsWow64();

// The file's "FileVersion" text of its first translation; "X, X, X, X" when it cannot be read.
std::u16string GetFileVersionString(platform::LPCWSTR path);

// The default locale's geographic id is Canada (39), Mexico (166) or the United States (244); true when
// it cannot be read.
bool IsNorthAmericanGeo();

// HKLM "software\zendrel" "DisablePowerOff" (64-bit view) is present and not 0.
bool IsPowerOffDisabled();
