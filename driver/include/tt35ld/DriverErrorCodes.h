// The driver's own conditions of the export layer and the driver objects (from 0x8003 on) are rows
// of TT35_LLD_ERRORS in the client contract's LLDError.h, beside every other code; this header passes
// that table on.
#pragma once

#include "tt35sdk/LLDError.h"
