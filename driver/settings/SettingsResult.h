// Results of a settings request (driver LLDError values).
#pragma once

#include "platform/base.h"

inline constexpr platform::DWORD kSettingsAccepted = 0;
// The master document is inconsistent or a store operation failed.
inline constexpr platform::DWORD kSettingsUnexpected = 0x8002;
// The request is malformed.
inline constexpr platform::DWORD kSettingsInvalidXml = 0x8004;
// A gamma table or matrix text cannot be parsed.
inline constexpr platform::DWORD kSettingsInvalidXmlValue = 0x8006;
// Accepted with at least one value moved to an allowed value.
inline constexpr platform::DWORD kSettingsValueAdjusted = 0x800C;
