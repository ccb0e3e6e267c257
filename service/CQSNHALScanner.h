// The scanner object the service makes: the base with the close event sent before a close and both
// launch gates shut, so the service never starts the firmware updater or the calibrator.
#pragma once

#include "CQSNHALScannerBase.h"

class CQSNHALScanner : public CQSNHALScannerBase {
 public:
  CQSNHALScanner(IHALScannerParent* parent, const std::u16string& symbolicName, const std::u16string& lldName,
                 const std::u16string& fwUpdater, bool keepOpen);

  bool IsFirmwareForUpdate() override { return false; }
  bool ShouldLaunchCalibrator() override { return false; }
};
