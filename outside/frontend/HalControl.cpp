/*
 * Wraps one Control call so that callers deal in std::u16string, while the BSTRs and VARIANTs it
 * needs are made and released here.
 */
#include "HalControl.h"

#include "platform/oleauto.h"

using namespace platform;

namespace frontend {

HRESULT ControlWithText(IQSNHAL* hal, LONG code, const std::u16string& in, std::u16string* out) {
  BSTR textIn = in.empty() ? nullptr : SysAllocString(in.c_str());
  BSTR textOut = nullptr;
  VARIANT bufferIn, bufferOut;
  VariantInit(&bufferIn);
  VariantInit(&bufferOut);
  const HRESULT hr = hal->Control(code, textIn, &textOut, &bufferIn, &bufferOut);
  // Copied by SysStringLen, which keeps embedded zeros, and before textOut is freed. It is filled
  // whatever hr says.
  if (out != nullptr) *out = textOut != nullptr ? std::u16string(textOut, SysStringLen(textOut)) : std::u16string();
  SysFreeString(textIn);
  SysFreeString(textOut);
  VariantClear(&bufferIn);
  VariantClear(&bufferOut);
  return hr;
}

}  // namespace frontend
