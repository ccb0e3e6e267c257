// Gamma tables and colour matrices as the settings documents write them, turned into the bytes the
// engine takes: 256 items "0x" + two hexadecimal digits, or 9 items "0x" + three, one blank apart.
#pragma once

#include <string_view>

#include "WindowRecordSet.h"
#include "common/LogClient.h"
#include "platform/base.h"

enum class TableTextResult { Parsed, WrongLength, BadValue };

// 8-bit entries fill bytes 0-255 of the area (the rest 0); wide entries put item i into byte
// 2i + 1 with byte 2i 0. Line breaks and tabs count as blanks. The area is untouched on failure.
TableTextResult ParseGammaText(std::u16string_view text, bool wideEntries,
                               platform::BYTE (&area)[kGammaAreaSize]);

// The nine items in text order as 16-bit values in host order. Line breaks count as blanks, tabs
// do not. The matrix is untouched on failure.
TableTextResult ParseMatrixText(std::u16string_view text, platform::BYTE (&matrix)[kMatrixSize]);

// The same with the failure records of the settings object; a null text reads as empty, a null
// output fails.
bool ParseGammaTable(CLogClient& log, platform::LPCWSTR text, platform::BYTE* area, bool wideEntries);
bool ParseColorMatrix(CLogClient& log, platform::LPCWSTR text, platform::BYTE* matrix);
