// Driver conditions of the export layer and the driver objects (from 0x8003 on; the transport's
// error header holds the engine conditions and 0x8000 to 0x8002).
#pragma once

#include "LLDError.h"

enum : LLDError {
  LLDERR_INVALID_HANDLE = 0x8003,
  LLDERR_INVALID_PARAMETER = 0x8005,
  LLDERR_IN_USE = 0x8008,
  LLDERR_NOT_IMPLEMENTED = 0x800A,
};
