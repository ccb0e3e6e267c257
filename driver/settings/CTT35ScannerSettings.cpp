/*
 * Fits the supported settings to what the engine reports. ApplyNvData first edits the inquiry copy
 * and the m_Supported document, and only then runs the base class's ApplyNvData, whose result it
 * returns, so the base step works on the edited state.
 */
#include "CTT35ScannerSettings.h"

#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"

// The ability bits are tested by position, so a shifted field stops the build.
static_assert(offsetof(CorvexInq, AbilityEx8) == 133 && offsetof(CorvexInq, Ext164) == 164);

CTT35ScannerSettings::CTT35ScannerSettings() {
  SetFeatureLiteral(u"CTT35ScannerSettings LLD settings");
  SetWindowGeometry(500, 200, 200);
}

CTT35ScannerSettings::~CTT35ScannerSettings() = default;

void CTT35ScannerSettings::SetLogObject2(CLogInterfacePtr* logPtr) {
  CScannerSettings_CX::SetLogObject2(logPtr);
  m_logTT35.SetLogObject2(logPtr);
}

bool CTT35ScannerSettings::ApplyNvData() {
  CFuncTraceHolder trace(m_logTT35.Trace(u"ApplyNvData"));
  bool result = false;
  if (trace) trace->SetReturnBool(&result);

  if (g_CorvexNVMData.ERPTime != 0) g_CorvexInq.Ext164 |= 0x08;

  // Without the double-feed buttons only the retry button stays, and a double feed stops the feeder.
  if ((g_CorvexInq.AbilityEx8 & 0x80) == 0) {
    m_Supported.SeekRootNode();
    if (m_Supported.SetContext(u"//Item[@ID=\"Button7\"]")) m_Supported.RemoveCurrentNode();
    m_Supported.SeekRootNode();
    if (m_Supported.SetContext(u"//Item[@ID=\"Button8\"]")) m_Supported.RemoveCurrentNode();
    m_Supported.SeekRootNode();
    // The current and default marks move together from "StopAndContinue" to "Stop", so a later
    // fallback to the default also lands on "Stop".
    if (m_Supported.SetContext(u"//Item[@ID=\"Ultrasonic\"]/Action/Enum/Value[.=\"Stop\"]")) {
      m_Supported.SetAttribute(u"IsCurrent", u"true");
      m_Supported.SetAttribute(u"IsDefault", u"true");
    }
    m_Supported.SeekRootNode();
    if (m_Supported.SetContext(u"//Item[@ID=\"Ultrasonic\"]/Action/Enum/Value[.=\"StopAndContinue\"]")) {
      m_Supported.RemoveAttribute(u"IsCurrent");
      m_Supported.RemoveAttribute(u"IsDefault");
    }
  }

  result = CScannerSettings_CX::ApplyNvData();
  return result;
}
