// What the export layer needs of a driver object: open and close it, hand it the commands that
// address it and the image reads, and ask it for the error result document of a code.
#pragma once

#include <string>

#include "platform/oleauto.h"
#include "tt35sdk/LLDError.h"

class IScannerLLD {
 public:
  virtual ~IScannerLLD() = default;

  // 0 leaves the object open and usable.
  virtual LLDError OpenScanner() = 0;
  virtual void CloseScanner() = 0;
  // The arguments of the export Control less the handle and the error result.
  virtual LLDError DoControlCode(platform::DWORD controlCode, platform::LPCWSTR inText,
                                 platform::BSTR* textResult, void* inBuffer, platform::ULONGLONG inSize,
                                 void* outBuffer, platform::ULONGLONG* outSize) = 0;
  // The arguments of the export Read less the handle.
  virtual LLDError Read(platform::BYTE* buffer, platform::ULONGLONG* actualSize, platform::BSTR* metadata,
                       platform::DWORD* boundary) = 0;
  // The error result document for a code ("<Result><ErrorCode>...</Description></Result>").
  virtual std::u16string GetLastError(LLDError code) = 0;
  // Whether the object holds its scanner's reservation (the scanner semaphore) now.
  virtual bool HoldsScanner() const { return false; }
};

// Makes the model's driver object for a device interface path; null when none can be made.
IScannerLLD* CreateScannerLLD(const std::u16string& devicePath);
