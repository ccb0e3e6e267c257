// The wide printf family with the Windows wide rules, in the current and the "C" locale.
//
// One formatter writes into an Output that counts every character and stores those that fit, so
// measuring, truncating into a buffer and building a string share the same rules.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/format.h"
#include "platform/text.h"

namespace platform {
namespace {

// va_list can be an array type, which decays to a pointer when passed to a function. Wrapped in a
// struct it travels by reference, so ParseSpec, EmitString and FormatCore all advance the same
// list.
struct ArgList {
  va_list ap;
};

// length_ keeps growing after the buffer is full, or when there is none, so callers can tell a fit
// from a truncation. No terminator is written here: FormatBuffer adds it and passes a capacity
// that leaves room for it.
class Output {
 public:
  Output(WCHAR* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  explicit Output(std::u16string* text) : text_(text) {}

  void Put(WCHAR c) {
    if (text_) text_->push_back(c);
    else if (length_ < capacity_) buffer_[length_] = c;
    ++length_;
  }
  void Put(const WCHAR* s, size_t n) {
    // Emit hands over a null prefix of length 0 for strings and characters; returning here keeps
    // that null away from append and memcpy.
    if (n == 0) return;
    if (text_) {
      text_->append(s, n);
    } else if (length_ < capacity_) {
      const size_t room = capacity_ - length_;
      std::memcpy(buffer_ + length_, s, (n < room ? n : room) * sizeof(WCHAR));
    }
    length_ += n;
  }
  void Fill(WCHAR c, size_t n) {
    if (text_) {
      text_->append(n, c);
    } else {
      // Stops at the capacity, so a huge width costs no looping while measuring, yet length_ still
      // grows by the full n.
      for (size_t i = 0; i < n && length_ + i < capacity_; ++i) buffer_[length_ + i] = c;
    }
    length_ += n;
  }
  size_t Length() const { return length_; }

 private:
  WCHAR* buffer_ = nullptr;
  size_t capacity_ = 0;
  std::u16string* text_ = nullptr;
  size_t length_ = 0;
};

enum class Size { Default, Short, Long, LongLong, Pointer };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  size_t width = 0;
  int precision = -1;  // -1: not given
  Size size = Size::Default;
  bool sizeGiven = false;
  WCHAR conversion = 0;
};

// Writes prefix (sign, "0x"), then the body, padded to the width. Zero padding goes between the
// prefix and the body.
void Emit(Output& out, const Spec& spec, const WCHAR* prefix, size_t prefixLength,
          const WCHAR* body, size_t bodyLength, bool zeroPad, size_t trailingZeros = 0,
          size_t zerosAt = 0) {
  // For %06d with -42, total is 3 and pad is 3, giving "-00042"; without the 0 flag the three
  // spaces come before the sign. The left flag wins over zeroPad and puts spaces at the end.
  const size_t total = prefixLength + bodyLength + trailingZeros;
  const size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !zeroPad) out.Fill(u' ', pad);
  out.Put(prefix, prefixLength);
  if (!spec.left && zeroPad) out.Fill(u'0', pad);
  // Zeros beyond the digits the converter produced are inserted at zerosAt within the body.
  out.Put(body, zerosAt < bodyLength && trailingZeros ? zerosAt : bodyLength);
  if (trailingZeros) {
    // These zeros need not come last. EmitInteger asks for them at 0, ahead of the digits, and
    // EmitFloat may place them before an exponent. When zerosAt is not inside the body, the whole
    // body has already been written above.
    out.Fill(u'0', trailingZeros);
    if (zerosAt < bodyLength) out.Put(body + zerosAt, bodyLength - zerosAt);
  }
  if (spec.left) out.Fill(u' ', pad);
}

void EmitInteger(Output& out, const Spec& spec, ULONGLONG magnitude, bool negative) {
  WCHAR digits[80];
  size_t n = 0;
  const WCHAR c = spec.conversion;
  const unsigned base = (c == u'x' || c == u'X' || c == u'p') ? 16 : (c == u'o' ? 8 : 10);
  const char* alphabet = (c == u'x') ? "0123456789abcdef" : "0123456789ABCDEF";
  WCHAR reversed[80];
  size_t r = 0;
  // Digits come out lowest first and are turned round below. Zero yields none here; the minimum
  // digit count supplies its "0", so %d of 0 prints "0" while %.0d prints nothing.
  for (ULONGLONG v = magnitude; v; v /= base) reversed[r++] = static_cast<WCHAR>(alphabet[v % base]);
  const size_t minDigits = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
  // Precision beyond 64 digits is written as leading zeros through the trailing-zero path below.
  size_t leading = minDigits > r ? minDigits - r : 0;
  // The alternate octal form needs a first digit of 0, unless precision already gave one. %#o of 8
  // turns "10" into "010", and %#.0o of 0 prints "0".
  if (c == u'o' && spec.alt && leading == 0 && (r == 0 || reversed[r - 1] != u'0')) leading = 1;
  // Fewer than 16 leading zeros go into digits, which has room for them beside the 22 octal digits
  // of a 64-bit value. From 16 up, Emit fills them without using the array: %.20d of 7 passes 19
  // zeros to go before the "7".
  const size_t inlineZeros = leading < 16 ? leading : 0;
  for (size_t i = 0; i < inlineZeros; ++i) digits[n++] = u'0';
  while (r) digits[n++] = reversed[--r];

  WCHAR prefix[3];
  size_t p = 0;
  if (c == u'd' || c == u'i') {
    // Only the signed conversions get a sign, and plus wins over space when both flags are given.
    if (negative) prefix[p++] = u'-';
    else if (spec.plus) prefix[p++] = u'+';
    else if (spec.space) prefix[p++] = u' ';
  } else if ((c == u'x' || c == u'X') && spec.alt && magnitude != 0) {
    prefix[p++] = u'0';
    prefix[p++] = c;
  }
  // An explicit precision cancels the 0 flag: %08.3d of 5 gives five spaces and "005".
  const bool zeroPad = spec.zero && spec.precision < 0;
  Emit(out, spec, prefix, p, digits, n, zeroPad, leading - inlineZeros, 0);
}

// Digits of a finite double in C form ('.' as the point), at most kMaxPrecision places;
// further requested places are zeros (a double's exact expansion is shorter).
constexpr int kMaxPrecision = 1100;

struct FloatText {
  // The largest double has 309 digits before the point, so the 400 extra characters hold those,
  // the point and any exponent beside kMaxPrecision places.
  char text[kMaxPrecision + 400];
  size_t length = 0;
  size_t extraZeros = 0;  // requested digits beyond kMaxPrecision
  size_t zerosAt = 0;     // where they go (before an exponent)
};

void FormatFixed(FloatText& ft, double v, int precision, bool alt) {
  const int used = precision < kMaxPrecision ? precision : kMaxPrecision;
  auto res = std::to_chars(ft.text, ft.text + sizeof(ft.text), v, std::chars_format::fixed, used);
  ft.length = static_cast<size_t>(res.ptr - ft.text);
  // A precision of 1200 converts 1100 places and leaves 100 zeros for Emit to add.
  ft.extraZeros = static_cast<size_t>(precision - used);
  if (precision == 0 && alt) ft.text[ft.length++] = '.';
  ft.zerosAt = ft.length;
}

void FormatScientific(FloatText& ft, double v, int precision, bool alt, bool upper) {
  const int used = precision < kMaxPrecision ? precision : kMaxPrecision;
  auto res =
      std::to_chars(ft.text, ft.text + sizeof(ft.text), v, std::chars_format::scientific, used);
  ft.length = static_cast<size_t>(res.ptr - ft.text);
  ft.extraZeros = static_cast<size_t>(precision - used);
  char* e = static_cast<char*>(std::memchr(ft.text, 'e', ft.length));
  size_t at = e ? static_cast<size_t>(e - ft.text) : ft.length;
  if (precision == 0 && alt) {
    // to_chars writes no point at precision 0, so the exponent moves up by one to make room:
    // "1e+00" becomes "1.e+00". The memmove is needed because the ranges overlap.
    std::memmove(ft.text + at + 1, ft.text + at, ft.length - at);
    ft.text[at++] = '.';
    ++ft.length;
  }
  if (upper && at < ft.length) ft.text[at] = 'E';
  // Extra zeros belong to the fraction, so they go in front of the exponent and not at the end of
  // the text.
  ft.zerosAt = at;
}

// Takes the exponent after rounding to the requested digits, which the choice in %g depends on:
// 999999.7 at six digits becomes 1.00000e+06, so the result is 6 and not 5.
int DecimalExponent(double v, int significantMinusOne) {
  char buf[kMaxPrecision + 400];
  const int used = significantMinusOne < kMaxPrecision ? significantMinusOne : kMaxPrecision;
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, used);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(res.ptr - buf)));
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exponent);
  return exponent;
}

void StripZeros(FloatText& ft) {
  // Trailing fraction zeros and a bare point go, before any exponent.
  char* point = static_cast<char*>(std::memchr(ft.text, '.', ft.length));
  // Without a point the zeros are part of the integer, and stripping them would turn "100" into
  // "1".
  if (!point) return;
  size_t expAt = ft.zerosAt;
  size_t end = expAt;
  while (end > 0 && ft.text[end - 1] == '0') --end;
  // "1.50000e+06" ends up as "1.5e+06". In "1.00000e+06" the zeros run back to the point, which
  // goes too and leaves "1e+06".
  if (ft.text + end - 1 == point) --end;
  std::memmove(ft.text + end, ft.text + expAt, ft.length - expAt);
  ft.length -= expAt - end;
  ft.zerosAt = end;
  ft.extraZeros = 0;
}

void EmitFloat(Output& out, const Spec& spec, double v, WCHAR decimalSeparator) {
  const WCHAR c = spec.conversion;
  const bool upper = c == u'E' || c == u'G';
  WCHAR prefix[1];
  size_t p = 0;
  // signbit also sees the sign of negative zero, so -0.0 prints as "-0.000000"; a comparison with
  // 0 would miss it.
  if (std::signbit(v)) prefix[p++] = u'-';
  else if (spec.plus) prefix[p++] = u'+';
  else if (spec.space) prefix[p++] = u' ';

  if (!std::isfinite(v)) {
    const char* word = std::isinf(v) ? (upper ? "INF" : "inf")
                                     : (std::signbit(v) ? (upper ? "NAN(IND)" : "nan(ind)")
                                                        : (upper ? "NAN" : "nan"));
    // "nan(ind)" fills all eight places. No terminator is needed because Emit takes the length.
    WCHAR body[8];
    size_t n = 0;
    for (; word[n]; ++n) body[n] = static_cast<WCHAR>(word[n]);
    // Infinities and NaNs are padded with spaces even when the 0 flag is set.
    Emit(out, spec, prefix, p, body, n, false);
    return;
  }

  const double magnitude = std::fabs(v);
  // One scratch object per thread is reused between calls. Both Format functions set the length,
  // extraZeros and zerosAt anew, so nothing carries over from the previous number.
  static thread_local FloatText ft;
  int precision = spec.precision < 0 ? 6 : spec.precision;
  if (c == u'f') {
    FormatFixed(ft, magnitude, precision, spec.alt);
  } else if (c == u'e' || c == u'E') {
    FormatScientific(ft, magnitude, precision, spec.alt, upper);
  } else {
    if (precision == 0) precision = 1;
    const int x = DecimalExponent(magnitude, precision - 1);
    // With the default precision of 6, 100000 has x = 5 and prints in fixed form with 0 places,
    // while 1000000 has x = 6 and becomes "1e+06". Below an exponent of -4 the scientific form is
    // used as well.
    if (precision > x && x >= -4) FormatFixed(ft, magnitude, precision - 1 - x, spec.alt);
    else FormatScientific(ft, magnitude, precision - 1, spec.alt, upper);
    if (!spec.alt) StripZeros(ft);
  }
  WCHAR body[sizeof(ft.text)];
  for (size_t i = 0; i < ft.length; ++i) {
    // The point is replaced only after StripZeros, which searches for '.'.
    body[i] = ft.text[i] == '.' ? decimalSeparator : static_cast<WCHAR>(ft.text[i]);
  }
  Emit(out, spec, prefix, p, body, ft.length, spec.zero, ft.extraZeros, ft.zerosAt);
}

// Narrow text becomes wide by the locale's code page: 1252 in the current locale, the byte values
// themselves in the "C" locale.
WCHAR WidenByte(char b, bool cLocale) {
  const unsigned char u = static_cast<unsigned char>(b);
  if (cLocale || u < 0x80) return u;
  WCHAR w = u;
  // In the current locale byte 0x80 becomes 0x20AC, while the "C" branch above keeps it as 0x0080.
  // If the conversion fails, w still holds the byte value.
  MultiByteToWideChar(CP_ACP, 0, &b, 1, &w, 1);
  return w;
}

void EmitString(Output& out, const Spec& spec, ArgList& args, bool narrow, bool cLocale) {
  static const WCHAR kNull[] = u"(null)";
  // Precision limits how much is read as well as written: the length functions stop at the limit,
  // so a string with a precision need not be terminated within it. It cuts the null text too, so
  // %.3s of a null pointer prints "(nu".
  const size_t limit = spec.precision < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(spec.precision);
  if (!narrow) {
    LPCWSTR s = va_arg(args.ap, LPCWSTR);
    if (!s) s = kNull;
    Emit(out, spec, nullptr, 0, s, wcsnlen(s, limit), spec.zero);
    return;
  }
  const char* s = va_arg(args.ap, const char*);
  if (!s) {
    Emit(out, spec, nullptr, 0, kNull, wcsnlen(kNull, limit), spec.zero);
    return;
  }
  const size_t n = strnlen(s, limit);
  std::u16string wide(n, u'\0');
  // One byte gives one wide character, so the width and precision counted in bytes also hold for
  // the output.
  for (size_t i = 0; i < n; ++i) wide[i] = WidenByte(s[i], cLocale);
  Emit(out, spec, nullptr, 0, wide.data(), n, spec.zero);
}

// Parses one conversion after '%' into spec; false for a form outside the contract.
bool ParseSpec(LPCWSTR& f, ArgList& args, Spec& spec) {
  // Flags may come in any order and repeat. A 0 here is a flag, so a width starts at the first
  // other digit.
  for (;; ++f) {
    if (*f == u'-') spec.left = true;
    else if (*f == u'+') spec.plus = true;
    else if (*f == u' ') spec.space = true;
    else if (*f == u'#') spec.alt = true;
    else if (*f == u'0') spec.zero = true;
    else break;
  }
  if (*f == u'*') {
    const int w = va_arg(args.ap, int);
    if (w < 0) {
      spec.left = true;
      // A negative width means left alignment: -8 gives left and 8. Negating as unsigned keeps
      // INT_MIN from overflowing.
      spec.width = static_cast<size_t>(0u - static_cast<unsigned>(w));
    } else {
      spec.width = static_cast<size_t>(w);
    }
    ++f;
  } else {
    while (*f >= u'0' && *f <= u'9') {
      spec.width = spec.width * 10 + static_cast<size_t>(*f - u'0');
      // Capping after each digit keeps a long run of digits from overflowing the next
      // multiplication.
      if (spec.width > INT_MAX) spec.width = INT_MAX;
      ++f;
    }
  }
  if (*f == u'.') {
    ++f;
    // A point with no digits means precision 0, which differs from no point at all (-1). A
    // negative '*' argument goes back to -1.
    spec.precision = 0;
    if (*f == u'*') {
      const int pr = va_arg(args.ap, int);
      spec.precision = pr < 0 ? -1 : pr;
      ++f;
    } else {
      long long pr = 0;
      while (*f >= u'0' && *f <= u'9') {
        pr = pr * 10 + (*f - u'0');
        if (pr > INT_MAX) pr = INT_MAX;
        ++f;
      }
      spec.precision = static_cast<int>(pr);
    }
  }
  // Longer prefixes are tested first; otherwise "ll" would be read as "l" and "I64" as "I",
  // leaving the rest to be taken for the conversion.
  if (f[0] == u'l' && f[1] == u'l') {
    spec.size = Size::LongLong;
    f += 2;
  } else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
    spec.size = Size::LongLong;
    f += 3;
  } else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2') {
    spec.size = Size::Long;
    f += 3;
  } else if (*f == u'I') {
    spec.size = Size::Pointer;
    ++f;
  } else if (*f == u'l') {
    spec.size = Size::Long;
    ++f;
  } else if (*f == u'h') {
    spec.size = Size::Short;
    ++f;
  }
  spec.sizeGiven = spec.size != Size::Default;
  spec.conversion = *f;
  if (!*f) return false;
  ++f;
  return true;
}

// On false, out may already hold part of the text, so each caller discards it. The arguments must
// match the format, since their types are known only from the conversions.
bool FormatCore(Output& out, LPCWSTR f, ArgList& args, bool cLocale) {
  // Read once, so all numbers of one call use the same separator even if it is changed meanwhile.
  const WCHAR separator = cLocale ? u'.' : detail::CurrentDecimalSeparator();
  while (*f) {
    if (*f != u'%') {
      LPCWSTR run = f;
      while (*f && *f != u'%') ++f;
      out.Put(run, static_cast<size_t>(f - run));
      continue;
    }
    ++f;
    if (*f == u'%') {
      out.Put(u'%');
      ++f;
      continue;
    }
    Spec spec;
    if (!ParseSpec(f, args, spec)) return false;
    switch (spec.conversion) {
      case u'd':
      case u'i': {
        LONGLONG v;
        switch (spec.size) {
          case Size::Short: v = static_cast<SHORT>(va_arg(args.ap, int)); break;
          case Size::LongLong: v = va_arg(args.ap, LONGLONG); break;
          case Size::Pointer: v = va_arg(args.ap, LONG_PTR); break;
          // Size::Long lands here too, because long is 32-bit on Windows whatever the width of the
          // host's long.
          default: v = va_arg(args.ap, int); break;
        }
        // Negating as unsigned gives the right magnitude even for the smallest LONGLONG, whose
        // positive value does not fit the signed type.
        const ULONGLONG m = v < 0 ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
        EmitInteger(out, spec, m, v < 0);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        ULONGLONG v;
        switch (spec.size) {
          case Size::Short: v = static_cast<USHORT>(va_arg(args.ap, unsigned)); break;
          case Size::LongLong: v = va_arg(args.ap, ULONGLONG); break;
          case Size::Pointer: v = va_arg(args.ap, ULONG_PTR); break;
          default: v = va_arg(args.ap, unsigned); break;
        }
        EmitInteger(out, spec, v, false);
        break;
      }
      case u'p': {
        if (spec.sizeGiven) return false;
        Spec pointer = spec;
        // Pointers show all their digits, 16 for 8-byte pointers, in uppercase and without "0x".
        // Setting a precision also makes EmitInteger ignore the 0 flag.
        pointer.precision = 2 * static_cast<int>(sizeof(void*));
        pointer.alt = false;
        EmitInteger(out, pointer, reinterpret_cast<ULONG_PTR>(va_arg(args.ap, void*)), false);
        break;
      }
      case u'f':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
        if (spec.sizeGiven && spec.size != Size::Long) return false;
        EmitFloat(out, spec, va_arg(args.ap, double), separator);
        break;
      case u's':
      case u'S':
        if (spec.sizeGiven && spec.size != Size::Long && spec.size != Size::Short) return false;
        // s is wide and S narrow by default; h forces narrow and l forces wide for both. The c and
        // C conversions below follow the same rule.
        EmitString(out, spec, args,
                   spec.size == Size::Short || (spec.conversion == u'S' && spec.size != Size::Long),
                   cLocale);
        break;
      case u'c':
      case u'C': {
        if (spec.sizeGiven && spec.size != Size::Long && spec.size != Size::Short) return false;
        const bool narrow =
            spec.size == Size::Short || (spec.conversion == u'C' && spec.size != Size::Long);
        const int v = va_arg(args.ap, int);
        const WCHAR ch = narrow ? WidenByte(static_cast<char>(v), cLocale) : static_cast<WCHAR>(v);
        // The length is fixed at 1, so a zero character is written and counted like any other.
        Emit(out, spec, nullptr, 0, &ch, 1, spec.zero);
        break;
      }
      default:
        return false;  // %n and everything else outside the contract
    }
  }
  return true;
}

// The only locale _create_locale hands out is "C", and null selects the current one, so the
// pointer itself is the answer.
bool IsCLocale(_locale_t locale) { return locale != nullptr; }

int Measure(LPCWSTR format, bool cLocale, va_list args) {
  if (!format) return -1;
  ArgList list;
  va_copy(list.ap, args);
  // With capacity 0 nothing is stored, so the null buffer is never touched and only the length is
  // counted.
  Output out(nullptr, 0);
  const bool ok = FormatCore(out, format, list, cLocale);
  va_end(list.ap);
  if (!ok || out.Length() > INT_MAX) return -1;
  return static_cast<int>(out.Length());
}

int FormatBuffer(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format, bool cLocale,
                 va_list args) {
  if (!buffer || sizeOfBuffer == 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  // For "abcdef" and a buffer of 4, _TRUNCATE stores "abc", a count of 2 stores "ab", and a count
  // of 10 stores an empty string. All three return -1.
  const bool truncate = count == _TRUNCATE || count < sizeOfBuffer;
  // At most sizeOfBuffer - 1, which keeps the terminator writes below within the buffer.
  const size_t capacity = count < sizeOfBuffer ? count : sizeOfBuffer - 1;
  ArgList list;
  va_copy(list.ap, args);
  Output out(buffer, capacity);
  const bool ok = FormatCore(out, format, list, cLocale);
  va_end(list.ap);
  if (!ok || out.Length() > INT_MAX || (!truncate && out.Length() > capacity)) {
    buffer[0] = 0;
    return -1;
  }
  if (out.Length() > capacity) {
    buffer[capacity] = 0;
    return -1;
  }
  buffer[out.Length()] = 0;
  return static_cast<int>(out.Length());
}

std::u16string FormatString(LPCWSTR format, bool cLocale, va_list args) {
  std::u16string text;
  if (!format) return text;
  ArgList list;
  va_copy(list.ap, args);
  Output out(&text);
  const bool ok = FormatCore(out, format, list, cLocale);
  va_end(list.ap);
  // A rejected format gives an empty string rather than the part written before the bad
  // conversion.
  if (!ok) text.clear();
  return text;
}

}  // namespace

int _vscwprintf(LPCWSTR format, va_list args) { return Measure(format, false, args); }

int _vscwprintf_l(LPCWSTR format, _locale_t locale, va_list args) {
  return Measure(format, IsCLocale(locale), args);
}

int _scwprintf(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Measure(format, false, args);
  va_end(args);
  return n;
}

int _scwprintf_l(LPCWSTR format, _locale_t locale, ...) {
  va_list args;
  // va_start must name the last fixed parameter, which is locale here and not format.
  va_start(args, locale);
  const int n = Measure(format, IsCLocale(locale), args);
  va_end(args);
  return n;
}

int _vsnwprintf_s(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format,
                  va_list args) {
  return FormatBuffer(buffer, sizeOfBuffer, count, format, false, args);
}

int _vsnwprintf_s_l(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format,
                    _locale_t locale, va_list args) {
  return FormatBuffer(buffer, sizeOfBuffer, count, format, IsCLocale(locale), args);
}

int _snwprintf_s(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const int n = FormatBuffer(buffer, sizeOfBuffer, count, format, false, args);
  va_end(args);
  return n;
}

int _snwprintf_s_l(LPWSTR buffer, size_t sizeOfBuffer, size_t count, LPCWSTR format,
                   _locale_t locale, ...) {
  va_list args;
  va_start(args, locale);
  const int n = FormatBuffer(buffer, sizeOfBuffer, count, format, IsCLocale(locale), args);
  va_end(args);
  return n;
}

std::u16string FormatV(LPCWSTR format, va_list args) { return FormatString(format, false, args); }

std::u16string Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatString(format, false, args);
  va_end(args);
  return text;
}

std::u16string FormatVC(LPCWSTR format, va_list args) { return FormatString(format, true, args); }

std::u16string FormatC(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = FormatString(format, true, args);
  va_end(args);
  return text;
}

}  // namespace platform
