// What the settings model asks of the driver object that owns it: the driver library's XML
// resources, the hardware time-out ranges, whether an imprinter is present, and the driver's empty
// slot. The driver object implements it and links itself with Init.
#pragma once

#include "common/MSXML6StoreBSTR.h"
#include "platform/base.h"
#include "platform/oleauto.h"

// Resource id of the supported-settings description (type "XML", language 1033).
inline constexpr platform::WORD IDR_XML_SUPPORTED_SETTINGS = 110;

// One hardware time-out range of the driver (minutes).
struct HardwareTimeoutRange {
  platform::WORD wMinimum;
  platform::WORD wMaximum;
  platform::WORD wDefault;
};

class IScannerSettingsParent {
 public:
  // The XML resource of that id as text (without its byte-order mark); false when it cannot be loaded.
  virtual bool GetXMLfromResources(platform::BStr& xml, platform::WORD resourceId) = 0;
  // The process-wide sleep, power-off and ERP time-out ranges.
  virtual HardwareTimeoutRange GetSleepTimeRange() = 0;
  virtual HardwareTimeoutRange GetPowerOffTimeRange() = 0;
  virtual HardwareTimeoutRange GetERPTimeRange() = 0;
  // 1 into `present` when the command layer reports an imprinter, else 0; answers an LLDError.
  virtual platform::DWORD FindImprinter(platform::BYTE& present) = 0;
  // The driver's operation after MediaCheck in its slot order; it has no effect.
  virtual void EmptySlot(MSXML6StoreBSTR& store) = 0;

 protected:
  ~IScannerSettingsParent() = default;
};
