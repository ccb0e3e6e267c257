// Driver conditions of the export layer and the driver objects (from 0x8003 on; the transport's
// error header holds the engine conditions and 0x8000 to 0x8002).
#pragma once

#include "LLDError.h"

enum : LLDError {
  LLDERR_INVALID_HANDLE = 0x8003,
  LLDERR_INVALID_XML = 0x8004,
  LLDERR_INVALID_PARAMETER = 0x8005,
  LLDERR_INVALID_XML_VALUE = 0x8006,
  LLDERR_WRONG_SEQUENCE = 0x8007,
  LLDERR_IN_USE = 0x8008,
  LLDERR_NO_MEMORY = 0x8009,
  LLDERR_NOT_IMPLEMENTED = 0x800A,
  LLDERR_LAMP_WARMING_UP = 0x800B,
  LLDERR_VALUE_ADJUSTED = 0x800C,
};
