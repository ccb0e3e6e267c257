/*
 * Converts between numbers, wide text and BSTR values for a store that hands out BSTRs.
 * IntToBuffer and FreeBuffer go together: the first can allocate the buffer that the second frees.
 */
#include "common/MSXML6StoreBSTR.h"

#include <algorithm>

#include "XmlText.h"

MSXML6StoreBSTR::MSXML6StoreBSTR() { SetFeatureLiteral(u"MSXML6StoreBSTR"); }

MSXML6StoreBSTR::~MSXML6StoreBSTR() = default;

// A null buffer is allocated here and then belongs to the caller; a buffer passed in must have
// room for the text and its terminator. The longest LONG, -2147483648, takes 11 characters, well
// below the limit of 31.
void MSXML6StoreBSTR::IntToBuffer(platform::LPWSTR& buffer, platform::LONG value) {
  constexpr platform::UINT kChars = 32;
  if (buffer == nullptr) buffer = platform::SysAllocStringLen(nullptr, kChars);
  if (buffer == nullptr) return;
  const std::u16string text = xmlstore::FormatDecimal(value);
  const std::size_t n = std::min<std::size_t>(text.size(), kChars - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
}

void MSXML6StoreBSTR::BstrToValue(platform::BStr& value, const platform::BStr& bstr) { value = bstr; }

void MSXML6StoreBSTR::ValueToBstr(platform::BStr& bstr, const platform::BStr& value) { bstr = value; }

void MSXML6StoreBSTR::WideToBstr(platform::BStr& bstr, platform::LPCWSTR text) { bstr = platform::BStr(text); }

void MSXML6StoreBSTR::FreeBuffer(platform::LPWSTR& buffer) {
  platform::SysFreeString(buffer);
  // Nulled so that a later IntToBuffer allocates a new buffer instead of writing to the freed one.
  buffer = nullptr;
}

// The pointer leads into value itself, so it is good only while value lives unchanged, and
// mustFree tells the caller not to free it.
platform::LPCWSTR MSXML6StoreBSTR::ValueToWide(const platform::BStr& value, bool& mustFree) {
  mustFree = false;
  return value.Get() != nullptr ? value.Get() : u"";
}
