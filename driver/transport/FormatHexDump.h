// The short hex dump of the command layer's data-log records: at most ten items, " (...)" when
// more bytes were not shown.
#pragma once

#include <string>

#include "platform/base.h"

class CLogInterface;

std::u16string FormatHexDump(CLogInterface* log, const platform::BYTE* bytes, platform::DWORD count);
