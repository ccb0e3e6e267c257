// What the driver export Read tells its caller besides the bytes: the boundary a block reached, and
// the two results that end a call without an engine failure. The driver writes them and the
// service reads them, so both take them from here.
#pragma once

#include "LLDError.h"
#include "platform/base.h"

// The boundary code: written to the caller after every block and kept as the driver object's last
// boundary. The caller's requested level on entry uses the same numbers.
enum LLD_BOUNDARY : platform::DWORD {
  LLD_BOUNDARY_IN_IMAGE = 1,    // inside an image
  LLD_BOUNDARY_SIDE_ENDED = 2,  // one side's image ended while the other side continues
  LLD_BOUNDARY_PAGE_ENDED = 3,
  LLD_BOUNDARY_JOB_ENDED = 6,  // the job ended, or none runs: the next Read starts one
};

// The two results (LLDERR_JOB_ENDED_NO_PAPER, LLDERR_BUFFER_BELOW_BLOCK) are rows of TT35_LLD_ERRORS
// in LLDError.h, beside every other code.
