// Level of a log record, and at the same time the bit that switches that level on in a feature's
// flag word.
#pragma once

#include "platform/base.h"

enum LogEntryClass : platform::DWORD {
  LEC_Error = 1,
  LEC_Warning = 2,
  LEC_Info = 4,  // also function traces
};
