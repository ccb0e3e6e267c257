// Wide text: UTF-8 and code-page conversions, C-library style string helpers, case and number
// parsing, and a swscanf-like scanner, all with the Windows wide rules.
//
// Wide text is UTF-16 on char16_t (WCHAR). The ANSI code page (CP_ACP, CP_THREAD_ACP) is
// Windows-1252. Case folding is ASCII only: towupper/towlower change a-z/A-Z and nothing else, and
// every case-insensitive comparison of the platform folds to upper case the same way (so ordering
// places "_" before letters, as the registry sorts names).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base.h"

namespace platform {

using errno_t = int;

// ---- UTF-8 at the edges ----------------------------------------------------------------------

// Unpaired surrogates become U+FFFD.
PLATFORM_API std::string ToUtf8(std::u16string_view text);
// Invalid or truncated sequences (overlong forms, surrogates, values above U+10FFFF) become U+FFFD,
// one per maximal bad subpart.
PLATFORM_API std::u16string FromUtf8(std::string_view text);

// ---- Code pages -------------------------------------------------------------------------------

constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_WINDOWS_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;

// Accepted by WideCharToMultiByte for 1252 (no best-fit mapping is done in any case).
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;
// Accepted by MultiByteToWideChar (1252 holds no combining forms).
constexpr DWORD MB_PRECOMPOSED = 0x00000001;

// The ANSI code page: 1252.
PLATFORM_API UINT GetACP();

// Windows contract: wideCount -1 takes the text up to and including its terminator; multiSize 0
// answers the bytes needed; a too-small buffer fails with ERROR_INSUFFICIENT_BUFFER. For 1252 a
// character without a form becomes defaultChar's first byte ('?' when null) and *usedDefaultChar
// is set TRUE; a surrogate pair counts as one character. For CP_UTF8, defaultChar and
// usedDefaultChar must be null (ERROR_INVALID_PARAMETER otherwise). Other code pages or flags:
// ERROR_INVALID_PARAMETER. Returns the bytes written (or needed), 0 on failure.
PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount,
                                     LPSTR multi, int multiSize, LPCSTR defaultChar,
                                     BOOL* usedDefaultChar);
// Windows contract as above. 1252 bytes without a defined character (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the control characters of the same value, so every byte round-trips.
PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multi, int multiCount,
                                     LPWSTR wide, int wideSize);

// The ANSI code page is single-byte: always FALSE.
PLATFORM_API BOOL IsDBCSLeadByte(BYTE testChar);

// Whole-string forms of the 1252 conversions.
PLATFORM_API std::string ToAnsi(std::u16string_view text, bool* usedDefaultChar = nullptr);
PLATFORM_API std::u16string FromAnsi(std::string_view text);

// ---- C-library string helpers on char16_t -----------------------------------------------------

PLATFORM_API size_t wcslen(LPCWSTR text);
PLATFORM_API size_t wcsnlen(LPCWSTR text, size_t maxCount);
PLATFORM_API int wcscmp(LPCWSTR a, LPCWSTR b);
PLATFORM_API int wcsncmp(LPCWSTR a, LPCWSTR b, size_t count);
PLATFORM_API LPCWSTR wcschr(LPCWSTR text, WCHAR c);
PLATFORM_API LPWSTR wcschr(LPWSTR text, WCHAR c);
PLATFORM_API LPCWSTR wcsrchr(LPCWSTR text, WCHAR c);
PLATFORM_API LPWSTR wcsrchr(LPWSTR text, WCHAR c);
PLATFORM_API LPCWSTR wcsstr(LPCWSTR text, LPCWSTR part);
PLATFORM_API LPWSTR wcsstr(LPWSTR text, LPCWSTR part);
// 0 on success; EINVAL (22) for null arguments or a zero size; ERANGE (34) when the result does
// not fit, with dest emptied.
PLATFORM_API errno_t wcscpy_s(LPWSTR dest, size_t destSize, LPCWSTR src);
PLATFORM_API errno_t wcscat_s(LPWSTR dest, size_t destSize, LPCWSTR src);
// Null counts as empty.
PLATFORM_API int lstrlenW(LPCWSTR text);

// ---- Case ("C" locale) ------------------------------------------------------------------------

PLATFORM_API WCHAR towupper(WCHAR c);
PLATFORM_API WCHAR towlower(WCHAR c);

// The one case-insensitive rule: compare after folding a-z to A-Z. Result < 0, 0, > 0.
PLATFORM_API int CompareNoCase(std::u16string_view a, std::u16string_view b);
PLATFORM_API bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
PLATFORM_API int _wcsicmp(LPCWSTR a, LPCWSTR b);
PLATFORM_API int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t count);
// Null sorts before every text, two nulls are equal.
PLATFORM_API int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// Ordinal, case-sensitive; nulls as lstrcmpiW.
PLATFORM_API int lstrcmpW(LPCWSTR a, LPCWSTR b);

// ---- Numbers ("C" locale) ---------------------------------------------------------------------

// Leading white space, optional sign, decimal digits up to the first other character; 0 without
// digits or for null; clamped to the range of the result on overflow.
PLATFORM_API int _wtoi(LPCWSTR text);
PLATFORM_API LONG _wtol(LPCWSTR text);
PLATFORM_API LONGLONG _wtoi64(LPCWSTR text);

// C rules with Windows' 32-bit long: base 0 (prefix decides), 2..36; "0x" accepted for base 16;
// overflow clamps (wcstol) or gives 0xFFFFFFFF (wcstoul); *end (if given) after the last digit
// used, or at text when there is no number.
PLATFORM_API LONG wcstol(LPCWSTR text, WCHAR** end, int base);
PLATFORM_API ULONG wcstoul(LPCWSTR text, WCHAR** end, int base);

// Decimal number in the "C" locale: white space, sign, digits with "." as the decimal point, an
// optional exponent; also "inf", "infinity" and "nan". Stops at the first other character; 0 and
// *end == text without a number. Overflow gives +-HUGE_VAL. Hexadecimal forms are not read.
PLATFORM_API double wcstod(LPCWSTR text, WCHAR** end);

// ---- Scanning ---------------------------------------------------------------------------------

// swscanf with Windows wide rules for integer fields: %d %i %u %x %X %o with an optional width,
// "*" (assign nothing) and the sizes h, l (32-bit, as Windows' long), ll, I64; %% and literal text
// must match; white space in the format matches any run of white space, including none; %x reads
// an optional "0x". Values wider than the target wrap. Returns the number of fields assigned, or
// -1 (EOF) when the input ends before the first conversion, so "nothing converted" is any result
// below 1. Other conversions are refused: -1 with ERROR_INVALID_PARAMETER.
PLATFORM_API int swscanf(LPCWSTR input, LPCWSTR format, ...);
PLATFORM_API int vswscanf(LPCWSTR input, LPCWSTR format, va_list args);

}  // namespace platform
