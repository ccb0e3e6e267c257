// The part of the read path's state that is process-wide: one driver object scans at a time per
// process.
#pragma once

#include "platform/base.h"

struct CorvexReadPathState {
  platform::DWORD previousBlock[2] = {};  // per side, the size of its last block
  bool sideEnded[2] = {};                 // per side, its image ended before the other
  platform::ULONGLONG framed[2] = {};     // per side, image bytes with a driver header and markers
  // The quantisation tables of the last JPEG set-up, for the header the driver writes.
  platform::BYTE luminance[64] = {};
  platform::BYTE chrominance[64] = {};
};

CorvexReadPathState& ProcessReadPathState();
