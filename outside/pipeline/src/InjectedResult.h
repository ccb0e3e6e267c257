// Results that tests force on the framework's operations through the platform's fault rules.
#pragma once

#include <string_view>

#include "platform/base.h"
#include "platform/faults.h"

namespace pipeline {

// True when a rule for `operation` ("VBuffer.MapRegion", "RasterBlocks.Begin", ...) applies; *hr is
// then the answer. The rule's error is read as the HRESULT to answer: 0 is S_OK (a mapping then
// gives a null pointer), 1 S_FALSE, a failing HRESULT stays itself, any other number is a Win32
// error and becomes its HRESULT.
inline bool InjectedResult(std::string_view operation, std::u16string_view argument, platform::HRESULT* hr) {
  platform::DWORD error = 0;
  if (!platform::detail::ShouldFail(operation, argument, &error)) return false;
  auto asHresult = static_cast<platform::HRESULT>(error);
  if (error == 0 || error == 1 || platform::FAILED(asHresult)) {
    *hr = asHresult;
  } else {
    *hr = platform::HRESULT_FROM_WIN32(error);
  }
  return true;
}

}  // namespace pipeline
