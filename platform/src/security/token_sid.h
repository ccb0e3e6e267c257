// SID texts and their binary form (private to libplatform).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

namespace platform::detail {

// "S-1-<authority>-<sub>..." with 1 to 15 sub-authorities into the binary layout; false when
// malformed.
bool ParseSidText(std::u16string_view text, std::vector<BYTE>* sid);
// The text of a binary SID (revision 1, at most 15 sub-authorities); false when it is not valid.
bool FormatSidText(const void* sid, std::u16string* text);

}  // namespace platform::detail
