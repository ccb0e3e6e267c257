// Generic fault injection: tests make a named platform operation fail on chosen calls.
//
// Every platform operation that a test may need to fail asks ShouldFail() with its own name (the
// Windows function name, e.g. "CreateEventW", "RegOpenKeyExW") and, where it has one, the argument
// that identifies the call (object name, path, key, control code). A rule fails the k-th matching
// call (skip = k - 1) and then up to `count` calls in a row.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

namespace platform::test {

struct FaultRule {
  std::string operation;     // the Windows function name
  std::u16string argument;   // empty: any call; else compared without regard to ASCII case
  DWORD error = ERROR_GEN_FAILURE;  // Win32 error or HRESULT (cast), as the operation reports it
  int skip = 0;              // matching calls to let through first
  int count = 1;             // calls to fail after that; -1 for all
};

PLATFORM_API void InjectFault(const FaultRule& rule);
PLATFORM_API void ClearFaults();

}  // namespace platform::test

namespace platform::detail {

// True (and *error set) when a rule says this call fails. Cheap when no rule is set.
PLATFORM_API bool ShouldFail(std::string_view operation, std::u16string_view argument, DWORD* error);

}  // namespace platform::detail
