// A text value read with the fixed byte limit the driver's registry reads use.
#pragma once

#include <string>

#include "platform/registry.h"

// REG_SZ or REG_EXPAND_SZ of at most maxBytes bytes, up to its first zero; false when the value is
// missing, of another type or longer than the limit.
bool QueryRegistryText(platform::HKEY key, platform::LPCWSTR name, platform::DWORD maxBytes, std::u16string* text);
