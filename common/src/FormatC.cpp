/*
 * Formats wide text by the rules of the "C" locale, whatever locale the process has set, so a
 * decimal point stays a dot. FormatStringC measures first and returns a string of the right size;
 * FormatBufferC fills a caller's buffer and cuts what does not fit.
 */
#include "common/FormatC.h"

#include <clocale>
#include <cstdarg>
#include <new>
#include <vector>

#include "platform/format.h"
#include "platform/text.h"

using namespace platform;

namespace {

// The "C" locale, created for one call and freed after it.
class CLocale {
 public:
  CLocale() : locale_(_create_locale(LC_ALL, "C")) {}
  ~CLocale() { _free_locale(locale_); }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  _locale_t Get() const { return locale_; }

 private:
  _locale_t locale_;
};

}  // namespace

std::u16string FormatStringC(LPCWSTR format, ...) {
  if (!format) return {};
  CLocale locale;
  va_list args;
  va_start(args, format);
  // Measuring consumes an argument list, so it works on a copy and leaves args for the formatting.
  va_list measure;
  va_copy(measure, args);
  int length = _vscwprintf_l(format, locale.Get(), measure);
  va_end(measure);
  std::u16string text;
  if (length > 0) {
    try {
      // One more than the length, for the terminator: "%d" with 42 measures 2, takes 3 characters
      // and writes 2.
      std::vector<WCHAR> buffer(static_cast<size_t>(length) + 1);
      int written = _vsnwprintf_s_l(buffer.data(), buffer.size(), _TRUNCATE, format, locale.Get(), args);
      if (written >= 0) text.assign(buffer.data(), static_cast<size_t>(written));
    } catch (const std::bad_alloc&) {
      text.clear();
    }
  }
  va_end(args);
  return text;
}

DWORD FormatBufferC(LPWSTR buffer, DWORD size, LPCWSTR format, ...) {
  if (!buffer || size == 0) return 0;
  if (!format) {
    buffer[0] = u'\0';
    return 0;
  }
  CLocale locale;
  va_list args;
  va_start(args, format);
  // A text that does not fit is cut at the buffer's end rather than written past it.
  int written = _vsnwprintf_s_l(buffer, size, _TRUNCATE, format, locale.Get(), args);
  va_end(args);
  if (written >= 0) return static_cast<DWORD>(written);
  // A cut text reports a negative count, so the length is read from the buffer: "abcdef" in a
  // buffer of 4 leaves "abc" and returns 3.
  return static_cast<DWORD>(wcsnlen(buffer, size));
}
