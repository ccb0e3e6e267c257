// swscanf with the Windows wide rules, for integer fields and literal text.
#include <cstdarg>

#include "platform/text.h"

namespace platform {
namespace {

constexpr int kEof = -1;

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // Larger than any base, so the digit loop in Scan also stops at the terminator and at
  // punctuation.
  return 99;
}

enum class Size { Default, Short, Long64 };

// Takes one pointer from the list per call, so a suppressed field must not come here. "65537" read
// with %hu stores 1.
void Store(va_list* args, Size size, bool isSigned, ULONGLONG value) {
  // Values wider than the target wrap, as the run-time library does.
  switch (size) {
    case Size::Short:
      if (isSigned) *va_arg(*args, SHORT*) = static_cast<SHORT>(value);
      else *va_arg(*args, USHORT*) = static_cast<USHORT>(value);
      break;
    case Size::Long64:
      if (isSigned) *va_arg(*args, LONGLONG*) = static_cast<LONGLONG>(value);
      else *va_arg(*args, ULONGLONG*) = value;
      break;
    case Size::Default:
      if (isSigned) *va_arg(*args, int*) = static_cast<int>(value);
      else *va_arg(*args, unsigned*) = static_cast<unsigned>(value);
      break;
  }
}

// Keeps va_list as a member so that Scan can pass its address to Store; a va_list parameter may
// have decayed to a pointer, and its address would then have the wrong type.
struct ArgList {
  va_list ap;
};

// True when every conversion of the format is one this scanner reads.
bool FormatSupported(LPCWSTR f) {
  // Walks the same grammar as Scan, so the two must change together. Checking the whole format
  // first means that an unsupported conversion near the end is refused before any argument has
  // been written.
  for (; *f; ++f) {
    if (*f != u'%') continue;
    if (*++f == u'%') continue;
    if (*f == u'*') ++f;
    while (*f >= u'0' && *f <= u'9') ++f;
    if (f[0] == u'l' && f[1] == u'l') f += 2;
    else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') f += 3;
    else if (*f == u'h' || *f == u'l') ++f;
    switch (*f) {
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': break;
      default: return false;
    }
  }
  return true;
}

int Scan(LPCWSTR in, LPCWSTR f, ArgList& args) {
  int assigned = 0;
  bool converted = false;  // a conversion was attempted on available input
  while (*f) {
    if (IsSpace(*f)) {
      while (IsSpace(*f)) ++f;
      while (IsSpace(*in)) ++in;
      continue;
    }
    if (*f != u'%' || f[1] == u'%') {
      if (*f == u'%') {
        ++f;
        while (IsSpace(*in)) ++in;
      }
      // Input that ends before any conversion was tried gives kEof; after one it gives the count.
      // "%*d %d" on "5" returns 0, because the suppressed field counts as tried but not as
      // assigned.
      if (!*in) return converted ? assigned : kEof;
      if (*in != *f) return assigned;
      ++in;
      ++f;
      continue;
    }
    ++f;
    bool suppress = false;
    if (*f == u'*') {
      suppress = true;
      ++f;
    }
    size_t width = 0;
    while (*f >= u'0' && *f <= u'9') {
      width = width * 10 + (*f - u'0');
      if (width > 0xFFFFFF) width = 0xFFFFFF;
      ++f;
    }
    Size size = Size::Default;
    if (*f == u'h') {
      size = Size::Short;
      ++f;
    } else if (f[0] == u'l' && f[1] == u'l') {
      size = Size::Long64;
      f += 2;
    } else if (*f == u'l') {
      ++f;  // Windows' long is 32-bit
    } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
      size = Size::Long64;
      f += 3;
    }
    int base;
    bool isSigned = true;
    switch (*f) {
      case u'd': base = 10; break;
      case u'i': base = 0; break;
      case u'u': base = 10; isSigned = false; break;
      case u'o': base = 8; isSigned = false; break;
      case u'x': case u'X': base = 16; isSigned = false; break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return kEof;
    }
    ++f;
    while (IsSpace(*in)) ++in;
    if (!*in) return converted ? assigned : kEof;
    converted = true;
    // A width of 0 or none means no limit. The sign and the "0x" prefix both use up width.
    size_t left = width == 0 ? static_cast<size_t>(-1) : width;
    bool negative = false;
    if ((*in == u'+' || *in == u'-') && left > 0) {
      negative = *in == u'-';
      ++in;
      --left;
    }
    // The prefix is taken only where a digit follows it within the width; otherwise "0" is a digit.
    if ((base == 16 || base == 0) && left >= 3 && in[0] == u'0' && (in[1] == u'x' || in[1] == u'X') &&
        DigitValue(in[2]) < 16) {
      in += 2;
      left -= 2;
      base = 16;
    } else if (base == 0) {
      base = in[0] == u'0' ? 8 : 10;
    }
    ULONGLONG value = 0;
    size_t digits = 0;
    for (int d; left > 0 && (d = DigitValue(*in)) < base; ++in, --left, ++digits) {
      value = value * static_cast<ULONGLONG>(base) + static_cast<ULONGLONG>(d);
    }
    // A sign without digits, or text such as "abc" for %d, ends the scan with the fields stored so
    // far.
    if (digits == 0) return assigned;
    // Unsigned negation wraps, so "-1" becomes all ones and Store narrows it to -1 or to the
    // target's largest unsigned value.
    if (negative) value = 0 - value;
    if (!suppress) {
      Store(&args.ap, size, isSigned, value);
      ++assigned;
    }
  }
  return assigned;
}

}  // namespace

int vswscanf(LPCWSTR input, LPCWSTR format, va_list args) {
  if (!input || !format || !FormatSupported(format)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kEof;
  }
  ArgList list;
  // Works on a copy, so the caller's list is not advanced and still has to be ended by the caller.
  va_copy(list.ap, args);
  const int result = Scan(input, format, list);
  va_end(list.ap);
  return result;
}

int swscanf(LPCWSTR input, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vswscanf(input, format, args);
  va_end(args);
  return result;
}

}  // namespace platform
