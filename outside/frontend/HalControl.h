// A Control call of the scanner interface with a text in and out and empty buffers, as the front
// end's and the bench's session and settings requests make it.
#pragma once

#include <string>

#include "tt35sdk/IQSNHAL.h"

namespace frontend {

// `out`, when given, receives the answer's text (empty when there is none).
platform::HRESULT ControlWithText(platform::IQSNHAL* hal, platform::LONG code, const std::u16string& in,
                                  std::u16string* out);

}  // namespace frontend
