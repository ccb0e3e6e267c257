// The scanner object the service makes: the base with the close event sent before a close and both
// launch gates shut, so the service never starts the firmware updater or the calibrator. Its
// thread body is the service's button thread, which also keeps the scanner's display screens.
#pragma once

#include "CQSNHALScannerBase.h"

class CQSNHALScanner : public CQSNHALScannerBase {
 public:
  CQSNHALScanner(IHALScannerParent* parent, const std::u16string& symbolicName, const std::u16string& lldName,
                 const std::u16string& fwUpdater, bool keepOpen);

  bool IsFirmwareForUpdate() override { return false; }
  bool ShouldLaunchCalibrator() override { return false; }

  // The button thread (CQSNHALScannerButtonThread.cpp).
  DWORD ScannerThreadProc(void* argument) override;
  // Brings the display screens up to date; called by the button thread under the driver lock
  // (CQSNHALScannerDisplay.cpp). *firstCycle is cleared once screens were rendered.
  void RefreshLcdProfiles(bool* firstCycle);

 private:
  // Empties the display cache, so that the next refresh renders the screens.
  static void ResetLcdCache();
  // Keeps "DFD_Skip" of the device key in step with the supported settings.
  void UpdateDfdSkip(const std::u16string& deviceKeyPath);
  // One polling cycle; answers the wait before the next one.
  DWORD RunButtonCycle(DWORD disableMask, DWORD* lockFlag, bool* discard, bool* firstCycle,
                       const std::u16string& friendlyName);
  // Sends one screen image under its name with the display write.
  void SendLcdScreen(const std::u16string& name, std::vector<BYTE>& image);

  // The settings-changed event: made at the first start of the button thread and kept while the
  // object lives, so restarts of the thread hold no further handles.
  platform::UniqueHandle m_hSettingsChanged;
};
