// The model's settings rules: the double-feed buttons and the ultrasonic action follow the engine's
// abilities, and the ERP time-out marks the inquiry copy.
#pragma once

#include "CScannerSettings_CX.h"
#include "SettingsLogState.h"

class CTT35ScannerSettings : public CScannerSettings_CX {
 public:
  CTT35ScannerSettings();
  ~CTT35ScannerSettings() override;

  void SetLogObject2(CLogInterfacePtr* logPtr) override;

  bool ApplyNvData() override;

 protected:
  CSettingsLogState m_logTT35{u"CTT35ScannerSettings LLD settings"};
};
