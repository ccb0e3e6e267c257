// Failing HRESULTs that tests inject into the stand-in's methods through the platform's fault rules.
#pragma once

#include <string_view>

#include "platform/base.h"
#include "platform/faults.h"

namespace diagconfig {

// S_OK, or the HRESULT a rule for `operation` chose (a Win32 error number becomes its HRESULT).
inline platform::HRESULT InjectedFailure(std::string_view operation, std::u16string_view argument = {}) {
  platform::DWORD error = 0;
  if (!platform::detail::ShouldFail(operation, argument, &error)) return platform::S_OK;
  auto hr = static_cast<platform::HRESULT>(error);
  return platform::FAILED(hr) ? hr : platform::HRESULT_FROM_WIN32(error == 0 ? platform::ERROR_GEN_FAILURE : error);
}

inline std::u16string_view BstrView(platform::BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::SysStringLen(text));
}

}  // namespace diagconfig
