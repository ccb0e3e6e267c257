// What a settings request may be before it is parsed. The parser's cost grows with the square of one
// element's attribute count, and a request is parsed on the caller's thread (in the service, its one
// apartment), so a request far beyond any real one would hold every other client for seconds.
// Requests name a part of the supported-settings description, which is under 100 K characters with
// at most 6 attributes per element; the bounds leave a wide margin above both.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxSettingsRequestChars = 512 * 1024;
inline constexpr std::size_t kMaxSettingsRequestAttributes = 64;

// False when the text is longer than the bound or any element carries more attributes than the
// bound. One pass over the text; comments, CDATA sections and processing instructions are skipped.
bool SettingsRequestWithinBounds(std::u16string_view request);
