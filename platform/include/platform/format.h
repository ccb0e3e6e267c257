// The wide printf family with the Windows wide rules.
//
// Conversions: %s wide string (null prints "(null)"), %S and %hs narrow string (1252), %ls wide,
// %c wide character, %C and %hc narrow character, %d %i %u %o %x %X, %f %e %E %g %G, %p (16
// upper-case hex digits, no prefix), %%. Sizes: h, l (32-bit, as Windows' long; ignored for
// floating point), ll, I64, I32, I (pointer-sized). Flags - + space # 0 (0 also pads strings, as
// Windows does), width and precision, both also as "*". %X without a size reads a 32-bit
// argument. Digits are never grouped. A conversion outside this list (%n among them) makes the
// whole call fail with -1.
//
// Locales: the functions without a locale use the current locale, whose decimal separator a test
// may change (platform/test/locale.h). The "_l" forms take a locale from _create_locale(LC_ALL,
// "C"), the only one that can be created, or null for the current locale; FormatC/FormatVC are the
// "C"-locale conveniences. The "C" locale always prints "." and never changes.
#pragma once

#include <cstdarg>
#include <clocale>
#include <string>

#include "platform/base.h"

namespace platform {

struct CrtLocale;
using _locale_t = CrtLocale*;

// Only category LC_ALL and the name "C" are accepted; anything else answers null.
PLATFORM_API _locale_t _create_locale(int category, const char* locale);
PLATFORM_API void _free_locale(_locale_t locale);

constexpr size_t _TRUNCATE = static_cast<size_t>(-1);

// Measure: the characters the text needs, without the terminator; -1 for a bad format.
PLATFORM_API int _vscwprintf(LPCWSTR format, va_list args);
PLATFORM_API int _vscwprintf_l(LPCWSTR format, _locale_t locale, va_list args);
PLATFORM_API int _scwprintf(LPCWSTR format, ...);
PLATFORM_API int _scwprintf_l(LPCWSTR format, _locale_t locale, ...);

// Format into buffer (sizeOfBuffer characters, terminator included); never writes past it.
// count == _TRUNCATE: as much as fits, terminated; -1 when the text was cut.
// count < sizeOfBuffer: at most count characters, terminated; -1 when the text was cut.
// otherwise: a text that does not fit leaves the buffer empty and answers -1.
// Null buffer, zero size, null format or a bad format: -1 (buffer emptied when it can be).
// On success: the characters written, without the terminator.
PLATFORM_API int _vsnwprintf_s(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format,
                               va_list args);
PLATFORM_API int _vsnwprintf_s_l(LPWSTR buffer, size_t sizeOfBuffer, size_t count,
                                 LPCWSTR format, _locale_t locale, va_list args);
PLATFORM_API int _snwprintf_s(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format,
                              ...);
PLATFORM_API int _snwprintf_s_l(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format,
                                _locale_t locale, ...);

// Conveniences: the formatted text; empty for a null or bad format.
PLATFORM_API std::u16string FormatV(LPCWSTR format, va_list args);
PLATFORM_API std::u16string Format(LPCWSTR format, ...);
PLATFORM_API std::u16string FormatVC(LPCWSTR format, va_list args);
PLATFORM_API std::u16string FormatC(LPCWSTR format, ...);

}  // namespace platform

namespace platform::detail {

// The current locale's decimal separator ('.' unless a test changed it).
PLATFORM_API WCHAR CurrentDecimalSeparator();

}  // namespace platform::detail
