// Text conversion between the UTF-8 of a test's expectations and messages and the UTF-16 the
// Windows-style interfaces take and answer. A unit that is not valid text becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);

}  // namespace testsupport
