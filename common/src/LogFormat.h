// Formatting of record texts, shared by the log object, the log-client methods and the traces.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/base.h"

namespace logfmt {

// Measures the text with the wide printf rules of the current locale, allocates that many characters
// plus the terminator and formats. False, with *text untouched, for a bad format or when the buffer
// cannot be allocated.
bool FormatV(platform::LPCWSTR format, va_list args, std::u16string* text);

}  // namespace logfmt
