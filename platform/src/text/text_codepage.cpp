// The ANSI code page (Windows-1252) and CP_UTF8 conversions with the Windows contract.
#include <cstring>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

// 0x80..0x9F of Windows-1252; the five undefined bytes map to the control character of the same
// value, as Windows does, so they round-trip.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ByteTo1252(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh1252[b - 0x80];
  return b;
}

// The byte of `c` in 1252, or -1 when it has none.
int WideTo1252(char16_t c) {
  // 0x80 to 0x9F are left out on purpose: there the character and byte values differ, so the table
  // decides. 0x20AC is found at index 0 and gives byte 0x80, while 0x0080 is not in the table and
  // gives -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i) {
    if (kHigh1252[i] == c) return 0x80 + i;
  }
  return -1;
}

bool IsAnsi(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_WINDOWS_1252;
}

// usedDefault is only ever set to true, so the caller has to start it at false. Text without
// replacements gives one byte per character.
std::string WideTo1252Text(std::u16string_view text, char defaultChar, bool* usedDefault) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    int b = WideTo1252(c);
    if (b < 0) {
      // A surrogate pair is one character without a form.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        // Skips the low half, so the pair yields one default character instead of two. A lone
        // surrogate is replaced by one as well.
        ++i;
      }
      out.push_back(defaultChar);
      if (usedDefault) *usedDefault = true;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::u16string AnsiTo16(std::string_view text) {
  std::u16string out;
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) out[i] = ByteTo1252(static_cast<unsigned char>(text[i]));
  return out;
}

// Sets the error and returns the 0 that both conversion functions use for failure, so callers can
// write it in one return.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

UINT GetACP() { return CP_WINDOWS_1252; }

// Every character of code page 1252 is a single byte, so none can lead a pair.
BOOL IsDBCSLeadByte(BYTE) { return FALSE; }

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multi,
                        int multiSize, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!wide || wideCount == 0 || wideCount < -1 || multiSize < 0 || (multiSize > 0 && !multi)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // With -1 the terminator is part of the input, so it is converted and counted: "ab" needs 3
  // bytes. With an explicit count no terminator is added, and the caller must supply one.
  std::u16string_view in(wide, wideCount == -1 ? wcslen(wide) + 1 : static_cast<size_t>(wideCount));
  std::string out;
  if (IsAnsi(codePage)) {
    // WC_NO_BEST_FIT_CHARS is accepted but changes nothing, as characters outside the table get
    // the default character either way.
    if ((flags & ~WC_NO_BEST_FIT_CHARS) != 0) return Fail(ERROR_INVALID_PARAMETER);
    bool used = false;
    out = WideTo1252Text(in, defaultChar ? defaultChar[0] : '?', &used);
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  } else if (codePage == CP_UTF8) {
    // UTF-8 takes no default character and cannot report one, so passing either argument is an
    // error and not ignored.
    if (flags != 0 || defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    out = ToUtf8(in);
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (out.size() > static_cast<size_t>(0x7FFFFFFF)) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(out.size());
  // A size of 0 asks only for the length. This comes after the conversion, so bad flags still fail
  // and usedDefaultChar is already set for the ANSI page.
  if (multiSize == 0) return needed;
  // Checked before the copy, so a buffer that is too small is left unchanged rather than partly
  // filled.
  if (needed > multiSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(multi, out.data(), out.size());
  return needed;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multi, int multiCount, LPWSTR wide,
                        int wideSize) {
  if (!multi || multiCount == 0 || multiCount < -1 || wideSize < 0 || (wideSize > 0 && !wide)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Same counting rule as in WideCharToMultiByte: -1 includes the terminator in the input and in
  // the result.
  std::string_view in(multi,
                      multiCount == -1 ? std::strlen(multi) + 1 : static_cast<size_t>(multiCount));
  std::u16string out;
  if (IsAnsi(codePage)) {
    if ((flags & ~MB_PRECOMPOSED) != 0) return Fail(ERROR_INVALID_PARAMETER);
    out = AnsiTo16(in);
  } else if (codePage == CP_UTF8) {
    if (flags != 0) return Fail(ERROR_INVALID_PARAMETER);
    out = FromUtf8(in);
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (out.size() > static_cast<size_t>(0x7FFFFFFF)) return Fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(out.size());
  if (wideSize == 0) return needed;
  if (needed > wideSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // The sizes are in wide characters, while memcpy needs bytes.
  std::memcpy(wide, out.data(), out.size() * sizeof(char16_t));
  return needed;
}

std::string ToAnsi(std::u16string_view text, bool* usedDefaultChar) {
  bool used = false;
  std::string out = WideTo1252Text(text, '?', &used);
  // Written on every call, so the caller's flag is also reset to false when nothing was replaced.
  if (usedDefaultChar) *usedDefaultChar = used;
  return out;
}

std::u16string FromAnsi(std::string_view text) { return AnsiTo16(text); }

}  // namespace platform
