// The model's settings rules: the double-feed buttons and the ultrasonic action follow the engine's
// abilities, and the ERP time-out marks the inquiry copy.
#pragma once

#include <cstdint>

#include "CScannerSettings_CX.h"
#include "SettingsLogState.h"

class CTT35ScannerSettings : public CScannerSettings_CX {
 public:
  CTT35ScannerSettings();
  ~CTT35ScannerSettings() override;

  void SetLogObject2(CLogInterfacePtr* logPtr) override;

  bool ApplyNvData() override;
  // A black-and-white stream is scanned as gray: its settings name the gray stream and the threshold.
  platform::BSTR GetCurrentForSource(platform::LPCWSTR sourceId, platform::LPCWSTR imageSourceType,
                                     MSXML6StoreBSTR& output) override;
  // The engine family's window with the model's black-and-white and line-count rules.
  bool ConvertXmlToSettingsForSource(MSXML6StoreBSTR& store, platform::BYTE* descriptor, platform::BYTE* gamma,
                                     platform::BYTE* secondGamma, platform::BYTE* matrix,
                                     platform::LONG* topMargin, platform::LONG* bottomMargin) override;

 protected:
  CSettingsLogState m_logTT35{u"CTT35ScannerSettings LLD settings"};

 private:
  // A source and side whose master has no black-and-white stream set: asked for every image block,
  // so the search of the master is made once per state of the master (its revision moves with
  // every change, in place or not).
  struct NoMonoStream {
    bool known = false;
    std::uint64_t master = 0;
    std::u16string sourceId, imageSourceType;
  } m_NoMonoStream;
};
