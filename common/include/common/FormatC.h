// printf-style formatting in the "C" locale, for every number that goes into a document or a file
// name: the user's decimal and grouping settings never reach the text.
#pragma once

#include <string>

#include "platform/base.h"

// The formatted text; empty when the format is bad or the text cannot be allocated.
std::u16string FormatStringC(platform::LPCWSTR format, ...);

// Formats into buffer (size characters with the terminator) and answers the characters written. A text
// longer than the buffer is cut to size - 1 characters (never written past the end); a bad format
// leaves the buffer empty and answers 0.
platform::DWORD FormatBufferC(platform::LPWSTR buffer, platform::DWORD size, platform::LPCWSTR format, ...);
