// The capture format of the emitter: one UTF-8 line per record, fields separated by tabs.
#pragma once

#include <string>
#include <string_view>

#include "platform/base.h"

namespace emitter {

// UTF-8 of a text field with "\" written as "\\", tab as "\t", line feed as "\n" and carriage
// return as "\r", so that a field never holds a separator. A null text is empty.
std::string EscapeField(platform::LPCWSTR text);

// maker, level, pid, tid, time, application.feature, text; ends with a line feed.
std::string RecordLine(platform::LPCWSTR maker, platform::DWORD level, platform::DWORD processId,
                       platform::DWORD threadId, platform::LPCWSTR timeText,
                       platform::LPCWSTR applicationFeature, platform::LPCWSTR text);

}  // namespace emitter
