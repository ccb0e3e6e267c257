// Engine conditions as driver error codes, and the texts of those codes, from the declaration of
// every code in LLDError.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "CorvexRecords.h"
#include "tt35sdk/LLDError.h"

// The ASC/ASCQ pairs that give a code whatever the sense key: ASC in the high byte.
struct SensePairs {
  std::uint16_t words[2];
  std::size_t count;
};

// One row of the declaration.
struct LLDErrorEntry {
  LLDError code;
  const char* name;
  int senseKey;  // -1: no sense key gives this code
  SensePairs pairs;
  LLDDeferral deferral;
  platform::LPCWSTR text;        // the command layer's text; nullptr: none
  platform::LPCWSTR driverText;  // the export layer's own description; nullptr: none
};

// Every declared code, in number order.
std::span<const LLDErrorEntry> LLDErrorEntries();

// The row of a code; nullptr for a number that is not declared.
const LLDErrorEntry* FindLLDError(LLDError code);

// Sense key (low four bits of byte 2), then the ASC/ASCQ pairs that override it.
LLDError SenseToScannerError(const SenseData& sense);

// The text of a code; "Unknown Error Code" for a code without one. Static storage.
platform::LPCWSTR GetScannerErrorText(LLDError code);
