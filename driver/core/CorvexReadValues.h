// The values that pass between the steps of one read-path call: the call, the page's window, the
// block's plan, what the engine is asked and what it sends, where the block ends, and how the call
// ended. Each is made by the step named on it and read by the steps after it.
#pragma once

#include <string>

#include "CQSNCorvexLLD.h"

// The caller's buffers and sizes; made by Read. The step that ends the call writes the size,
// the Result document and the boundary through them.
struct CQSNCorvexLLD::ReadCall {
  BYTE* buffer;
  ULONGLONG callerSizeIn;
  DWORD callerSize;  // blocks never exceed the maximum block, so 32 bits hold every size below
  ULONGLONG* actualSize;
  BSTR* metadata;
  DWORD* boundary;
  DWORD requestedLevel;
};

// The page's window and what the read path takes from it; made by TakeWindow once the job's
// preparation chose the window, read by every later step.
struct CQSNCorvexLLD::PageWindow {
  WindowDescription window{};
  BYTE comp = 0;
  bool jpeg = false;
  bool sideways = false;  // turned 90 or 270 degrees
  bool duplex = false;    // a two-sided window
  // The sides come in blocks of their own, taking turns; a raw interleaved block holds both.
  bool alternating = false;
  DWORD windowBytesPerLine = 0;
  DWORD windowLines = 0;
  DWORD expected = 0;          // the page's lines
  DWORD expectedPerSide = 0;   // the lines of a side's blocks
  DWORD pageBytesPerLine = 0;  // at a page start; an automatic-size side's first line comes at it too
  bool flagA = false;
  bool flagB = false;
  bool interleaved = false;
  bool engineFramed = false;  // the engine sends complete JPEG files
  BYTE startSide = 0;
  bool fixedLength = false;       // a side whose data ends early is padded to the page's length
  bool cropDeskew = false;        // automatic size: the engine names the width after the first line
  bool keepsReservation = false;  // the job reservation outlives the job
};

// The block's side and size; made by PlanBlock, read by the padding and the engine read.
struct CQSNCorvexLLD::BlockPlan {
  DWORD side = 0;
  DWORD otherSide = 1;
  DWORD maxBlock = 0;
  DWORD size = 0;
  DWORD bytesPerLine = 1;  // the side's width as the block starts, at least 1
};

// What the engine is asked for; made by PrepareEngineRead, read by the engine read.
struct CQSNCorvexLLD::EngineRequest {
  DWORD bytes = 0;
  bool endUnread = false;  // a double feed released the page: this side ends with what was read
  bool exifBlock = false;  // an engine-framed image's first block, which gets the Exif make and model
  std::string make{}, model{};
};

// What the engine sent for the block; made by ReadChunk, read by the steps that count, end and
// hand out the block.
struct CQSNCorvexLLD::EngineChunk {
  DWORD asked = 0;  // an automatic-size first block asks for its first line first, then for more
  bool autoSize = false;
  bool readSucceeded = false;
  DWORD received = 0, width = 0, length = 0, valueC = 0, transferred = 0;
  platform::BOOL endOfPage = FALSE, sideSwitch = FALSE;
  bool released = false;   // the page is released: the engine holds nothing more of it
  bool endUnread = false;  // taken from the request
  bool blank = false;
  bool forcedEnd = false;  // the engine ended the side: page end, blank page or double feed
  DWORD lineBytes = 1;
  DWORD size = 0;  // the block's bytes, the Exif make and model written in
};

// Where the block ends; made by EndSide, its boundary set by the page end and the padding, read
// by HandOutBlock.
struct CQSNCorvexLLD::BlockEnd {
  DWORD size = 0;  // the block's bytes with the markers the driver writes
  bool endsSide = false;
  bool pageEnd = false;
  bool imageEnds = false;  // the Result document ends the image; padding to follow keeps it open
  DWORD code = LLD_BOUNDARY_IN_IMAGE;
};

// What a call did to the sheet, for the release after a failure; kept by ReadBlock.
struct CQSNCorvexLLD::SheetHold {
  bool pageStarted = false;  // a page was started in this call
  bool released = false;     // the page is released
};

// How a call ended; returned by ReadBlock to Read.
struct CQSNCorvexLLD::ReadOutcome {
  LLDError result = LLDERR_OK;
  bool asIs = false;  // a refusal, or the result of a nested call: Read adds no job end to it
};
