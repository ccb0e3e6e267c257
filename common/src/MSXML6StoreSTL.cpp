/*
 * Supplies the conversions for a store whose values are std::u16string: the hooks that
 * MSXML6StoreTmpl calls to move values to and from C strings and BStr.
 */
#include "common/MSXML6StoreSTL.h"

#include <algorithm>

#include "XmlText.h"

MSXML6StoreSTL::MSXML6StoreSTL() { SetFeatureLiteral(u"MSXML6StoreSTL"); }

MSXML6StoreSTL::~MSXML6StoreSTL() = default;

// A null buffer is allocated here and must go back through FreeBuffer; a caller's own buffer must
// hold 32 characters.
void MSXML6StoreSTL::IntToBuffer(platform::LPWSTR& buffer, platform::LONG value) {
  constexpr std::size_t kChars = 32;
  if (buffer == nullptr) buffer = new char16_t[kChars];
  const std::u16string text = xmlstore::FormatDecimal(value);
  const std::size_t n = std::min(text.size(), kChars - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
}

void MSXML6StoreSTL::BstrToValue(std::u16string& value, const platform::BStr& bstr) { value = bstr.Str(); }

void MSXML6StoreSTL::ValueToBstr(platform::BStr& bstr, const std::u16string& value) { bstr = platform::BStr(value); }

void MSXML6StoreSTL::WideToBstr(platform::BStr& bstr, platform::LPCWSTR text) { bstr = platform::BStr(text); }

void MSXML6StoreSTL::FreeBuffer(platform::LPWSTR& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Lends the string's own storage, so mustFree stays false and the pointer lasts only until value
// changes.
platform::LPCWSTR MSXML6StoreSTL::ValueToWide(const std::u16string& value, bool& mustFree) {
  mustFree = false;
  return value.c_str();
}
