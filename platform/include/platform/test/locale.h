// Test hook for the current locale: its decimal separator, so a comma can be provoked. The "C"
// locale ("_l" formatting functions, FormatC) never changes.
#pragma once

#include "platform/base.h"

namespace platform::test {

PLATFORM_API void SetDecimalSeparator(WCHAR separator);
// Back to ".".
PLATFORM_API void ResetLocale();

}  // namespace platform::test
