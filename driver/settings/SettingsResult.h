// Results of a settings request (driver LLDError values).
#pragma once

#include "platform/base.h"
#include "tt35sdk/LLDError.h"

inline constexpr platform::DWORD kSettingsAccepted = LLDERR_OK;
// The master document is inconsistent or a store operation failed.
inline constexpr platform::DWORD kSettingsUnexpected = LLDERR_UNEXPECTED;
// The request is malformed.
inline constexpr platform::DWORD kSettingsInvalidXml = LLDERR_INVALID_XML;
// A gamma table or matrix text cannot be parsed.
inline constexpr platform::DWORD kSettingsInvalidXmlValue = LLDERR_INVALID_XML_VALUE;
// Accepted with at least one value moved to an allowed value.
inline constexpr platform::DWORD kSettingsValueAdjusted = LLDERR_VALUE_ADJUSTED;
