// Text conversions at the edge between the store's UTF-16 texts and libxml2's UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

namespace xmlstore {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

// As ToUtf8, and characters XML 1.0 does not allow (controls other than tab, LF, CR; U+FFFE,
// U+FFFF) also become U+FFFD, so that a value set into a document always serialises to text that
// parses again.
std::string ToXmlUtf8(std::u16string_view text);

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

// Leading white space, optional sign, decimal digits up to the first other character; 0 without
// digits; clamped to the 32-bit range.
platform::LONG ReadDecimal(const char16_t* text);

// "%d" in the "C" locale.
std::u16string FormatDecimal(platform::LONG value);

// Trims space, tab, CR and LF at both ends.
std::string_view TrimXmlSpace(std::string_view text);

}  // namespace xmlstore
