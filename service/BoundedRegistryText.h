// A text value read into a buffer of fixed size, as the display data sources read their values.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

// The REG_SZ (or, with expandAllowed, REG_EXPAND_SZ) value `name` of root\subKey, opened for query
// with the extra view flags in `view`, read into maxBytes bytes: the text up to its first zero.
// None when the key or value is missing, has another type or does not fit.
std::optional<std::u16string> ReadBoundedRegistryText(platform::HKEY root, const std::u16string& subKey,
                                                      platform::REGSAM view, const char16_t* name,
                                                      platform::DWORD maxBytes, bool expandAllowed);
