// The hardware-abstraction control codes the panel sends through IQSNHAL::Control.
#pragma once

#include "platform/base.h"

enum QSNHAL_CC : platform::LONG {
  QSNHAL_CC_INFO = 4,
  QSNHAL_CC_GET_SUPPORTED = 6,
  QSNHAL_CC_GET_CURRENT = 7,
  QSNHAL_CC_SET_CURRENT = 8,
  QSNHAL_CC_RESET_HARDWARE = 10,
  QSNHAL_CC_OPEN_SCANNER = 14,
  QSNHAL_CC_CLOSE_SCANNER = 15,
  QSNHAL_CC_CONTROL = 18,
  QSNHAL_CC_RESET_SCANNER_COUNTER = 19,
};
