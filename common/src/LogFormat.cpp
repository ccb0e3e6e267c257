/*
 * Turns a format and its arguments into a string in two passes, one to measure and one to write.
 * Each pass uses its own copy of the argument list, so the caller's list is not consumed.
 */
#include "LogFormat.h"

#include <new>

#include "platform/format.h"

using namespace platform;

namespace logfmt {

bool FormatV(LPCWSTR format, va_list args, std::u16string* text) {
  if (format == nullptr) return false;
  va_list measure;
  va_copy(measure, args);
  int length = _vscwprintf(format, measure);
  va_end(measure);
  if (length < 0) return false;
  std::u16string buffer;
  try {
    buffer.resize(static_cast<size_t>(length) + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  va_list copy;
  va_copy(copy, args);
  int written = _vsnwprintf_s(buffer.data(), buffer.size(), _TRUNCATE, format, copy);
  va_end(copy);
  if (written < 0) return false;
  // Cuts off the terminator's place, so the string's size is the text's length.
  buffer.resize(static_cast<size_t>(written));
  *text = std::move(buffer);
  return true;
}

}  // namespace logfmt
