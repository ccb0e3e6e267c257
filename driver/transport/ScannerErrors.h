// Engine conditions as driver error codes, and the command layer's texts of those codes.
#pragma once

#include "CorvexRecords.h"
#include "tt35ld/LLDError.h"

// Sense key (low four bits of byte 2), then the ASC/ASCQ pairs that override it.
LLDError SenseToScannerError(const SenseData& sense);

// The text of a code; "Unknown Error Code" for a code without one. Static storage.
platform::LPCWSTR GetScannerErrorText(LLDError code);
