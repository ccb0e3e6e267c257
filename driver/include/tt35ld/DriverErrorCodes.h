// Driver conditions of the export layer and the driver objects (from 0x8003 on), declared with every
// other code in the transport's error header.
#pragma once

#include "LLDError.h"
