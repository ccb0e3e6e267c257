// The engine family's edits of the master document from the device data: time-out ranges and
// values, usage counters, identity, versions and dates, and the image-processing features that
// "HWProps.ini" switches off.
#include <string>

#include "CScannerSettings_CX.h"
#include "ProcessRecords.h"
#include "XmlContextGuard.h"
#include "common/FormatC.h"
#include "common/FuncTraceHolder.h"

using platform::BStr;
using platform::DWORD;
using platform::LONG;
using platform::LPCWSTR;
using platform::WORD;

namespace {

// Single-byte engine text up to the first zero byte, each byte one UTF-16 unit.
std::u16string WidenEngineText(const char* bytes, std::size_t size) {
  std::u16string text;
  // The index is tested before the byte is read, so a record field filled to its last byte, with
  // no closing zero, ends at its size.
  for (std::size_t i = 0; i < size && bytes[i] != '\0'; ++i)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  return text;
}

// Only the success of the lookup counts; the text read is thrown away.
bool Exists(MSXML6StoreBSTR& store, LPCWSTR path) {
  BStr text;
  return store.GetString(path, text);
}

// Removes every match of the path, one selection at a time.
void RemoveAll(MSXML6StoreBSTR& store, LPCWSTR path) {
  // The search starts again after each removal and ends when nothing matches. A node that cannot
  // be removed would be found again forever, so a failed removal ends the loop.
  while (store.SetContext(path)) {
    if (!store.RemoveCurrentNode()) break;
  }
}

}  // namespace

// Edits the master in two stages: each HardwareSettings element gets the device data, then the
// switched-off features are taken out. A failure in the first stage returns false at once, leaves
// the edits already made in the document and skips the second stage.
bool CScannerSettings_CX::ApplyNvData() {
  CFuncTraceHolder trace(m_logCX.Trace(u"ApplyNvData"));
  bool result = false;
  if (trace) trace->SetReturnBool(&result);

  // Cleared on each call, so a description without the button item does not keep the answer of an
  // earlier one.
  m_bDFDButton = false;
  m_Supported.SeekRootNode();
  if (m_Supported.SetContext(u"//Item[@SubType=\"DFD3Button\"]")) m_bDFDButton = true;
  m_Supported.SeekRootNode();

  // A description with no HardwareSettings element is not a failure: the device data is skipped
  // and the features are still handled.
  if (m_Supported.SetContext(u"//HardwareSettings")) {
    do {
      // ApplyHardwareSettings uses paths relative to this element. The guard's scope closes before
      // SeekNext runs, so the step to the next match starts from the element and not from one of
      // its children.
      XmlContextGuard position(&m_Supported);
      if (!ApplyHardwareSettings()) return result;
    } while (m_Supported.SeekNext());
  }

  m_Supported.SeekRootNode();
  RemoveSwitchedOffFeatures();

  if (m_pParent != nullptr) m_pParent->EmptySlot(m_Supported);
  result = true;
  return result;
}

// The time-out element at path gets the driver's range and the device's value.
bool CScannerSettings_CX::ApplyTimeout(LPCWSTR path, const HardwareTimeoutRange& range, WORD value) {
  // Without a parent the range attributes stay as the description has them, and only the value is
  // written.
  if (m_pParent != nullptr) {
    XmlContextGuard position(&m_Supported);
    // A missing element skips the range without an error; the write of the value below then
    // decides the result.
    if (m_Supported.SetContext(path)) {
      m_Supported.SetAttributeInt(u"Minimum", range.wMinimum);
      m_Supported.SetAttributeInt(u"Maximum", range.wMaximum);
      m_Supported.SetAttributeInt(u"Default", range.wDefault);
    }
  }
  // The guard's scope has closed here, so the path is resolved from the HardwareSettings element
  // again. Failed writes of the range attributes are not reported; only this write is.
  return m_Supported.SetInt(path, value);
}

// One HardwareSettings element (the store's context) from the device data.
bool CScannerSettings_CX::ApplyHardwareSettings() {
  const CorvexNVMData& nv = g_CorvexNVMData;
  // A filler for the argument when there is no parent. ApplyTimeout tests the same pointer and
  // then does not read the range, so these zeros do not reach the document.
  const HardwareTimeoutRange none{0, 0, 0};
  const bool linked = m_pParent != nullptr;

  // Of the three time-outs only this one is required. A failure to write either of the other two
  // is logged and the work goes on.
  if (!ApplyTimeout(u"SleepTimeout/Range/Value", linked ? m_pParent->GetSleepTimeRange() : none,
                    nv.PowerSavingTime)) {
    m_logCX.Error(u"ApplyNvData failed to set PowerSavingTime = %d", static_cast<int>(nv.PowerSavingTime));
    return false;
  }
  if (!ApplyTimeout(u"OffTimeout/Range/Value", linked ? m_pParent->GetPowerOffTimeRange() : none,
                    nv.PowerOffTime))
    m_logCX.Error(u"ApplyNvData failed to set PowerOffTime = %d", static_cast<int>(nv.PowerOffTime));
  if (!ApplyTimeout(u"ERPTimeout/Range/Value", linked ? m_pParent->GetERPTimeRange() : none, nv.ERPTime))
    m_logCX.Error(u"ApplyNvData failed to set ERPTime = %d", static_cast<int>(nv.ERPTime));

  if (!ApplyCounters() || !ApplyIdentity()) return false;

  // The four version bytes are packed with the first one lowest, so the log shows them in reverse:
  // the text "1.02" is logged as 32302E31. The casts to unsigned char keep a byte above 0x7F from
  // spreading its sign over the higher bytes.
  m_logCX.Info(u"ApplyNvData kFIRMWARE_VERSION %X ",
               static_cast<unsigned>(static_cast<unsigned char>(g_CorvexInq.ProductReversion[0])) |
                   static_cast<unsigned>(static_cast<unsigned char>(g_CorvexInq.ProductReversion[1])) << 8 |
                   static_cast<unsigned>(static_cast<unsigned char>(g_CorvexInq.ProductReversion[2])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(g_CorvexInq.ProductReversion[3])) << 24);
  const std::u16string firmware =
      WidenEngineText(g_CorvexInq.ProductReversion, sizeof(g_CorvexInq.ProductReversion));
  if (!m_Supported.SetString(u"FirmwareVersion", firmware.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set FirmwareVersion = %s", firmware.c_str());
    return false;
  }
  if (!m_Supported.SetString(u"DriverVersion", m_strDriverVersion.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set DriverVersion = %s", m_strDriverVersion.c_str());
    return false;
  }
  if (!m_Supported.SetString(u"TWAINDSVersion", m_strDSVersion.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set TWAINDSVersion = %s", m_strDSVersion.c_str());
    return false;
  }

  // Fields are padded with zeros: 2015, 3 and 7 give "2015 03 07". The numbers are not
  // range-checked, so a record of zeros gives "0000 00 00".
  const std::u16string born = FormatStringC(u"%4.4d %2.2d %2.2d", static_cast<int>(nv.BornYear),
                                            static_cast<int>(nv.BornMonth), static_cast<int>(nv.BornDay));
  if (!m_Supported.SetString(u"DateOfManufacture", born.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set DateOfManufacture = %s", born.c_str());
    return false;
  }
  const std::u16string firstScan =
      FormatStringC(u"%4.4d %2.2d %2.2d", static_cast<int>(nv.FirstScanYear), static_cast<int>(nv.FirstScanMonth),
                    static_cast<int>(nv.FirstScanDay));
  if (!m_Supported.SetString(u"DateOfFirstScan", firstScan.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set DateOfFirstScan = %s", firstScan.c_str());
    return false;
  }

  // Emptied first, so a description without the element yields an empty version instead of the one
  // read earlier. With several HardwareSettings elements the last one decides.
  m_strDefaultFirmwareVersion.clear();
  BStr defaultFirmware;
  if (m_Supported.GetString(u"DefaultFirmwareVersion", defaultFirmware))
    m_strDefaultFirmwareVersion = defaultFirmware.Str();
  m_Supported.SetInt(u"CanUpdateFirmware", m_bCanUpdateFirmware ? 1 : 0);
  // The element is set only when bit 3 of Ext156 is on and the description already has it;
  // otherwise it keeps its value.
  if ((g_CorvexInq.Ext156 & 0x08) != 0 && Exists(m_Supported, u"FrontPostImprinter"))
    m_Supported.SetInt(u"FrontPostImprinter", 1);
  return true;
}

// The usage counters that the description has (a missing one is not added).
bool CScannerSettings_CX::ApplyCounters() {
  const CorvexNVMData& nv = g_CorvexNVMData;
  struct Counter {
    LPCWSTR element;
    DWORD value;
    LPCWSTR failure;
  };
  // ADFCount has no field of its own in the record and is the sum of the two modes: 1200 simplex
  // and 300 duplex give 1500.
  const Counter counters[] = {
      {u"PadScanCount", nv.PadScanCount, u"ApplyNvData failed to set PadScanCount = %d"},
      {u"SeparationRollerScanCount", nv.PadScanCount, u"ApplyNvData failed to set SeparationRollerScanCount = %d"},
      {u"RollerScanCount", nv.RollerCount, u"ApplyNvData failed to set RollerCount = %d"},
      {u"ADFCount", nv.ADFSingleModeScanCount + nv.ADFDuplexModeScanCount, u"ApplyNvData failed to set ADFCount = %d"},
      {u"ADFSimplexCount", nv.ADFSingleModeScanCount, u"ApplyNvData failed to set ADFSingleModeScanCount = %d"},
      {u"ADFDuplexCount", nv.ADFDuplexModeScanCount, u"ApplyNvData failed to set ADFDuplexModeScanCount = %d"},
      {u"ADFMultifeedCount", nv.MultifeedCount, u"ApplyNvData failed to set MultifeedCount = %d"},
      {u"ADFJamCount", nv.JamCount, u"ApplyNvData failed to set JamCount = %d"},
  };
  for (const Counter& counter : counters) {
    // The fallback -1 stands for a missing element, so an element that really holds -1 is passed
    // over too.
    if (m_Supported.GetInt(counter.element, -1) == -1) continue;
    if (!m_Supported.SetInt(counter.element, static_cast<LONG>(counter.value))) {
      m_logCX.Error(counter.failure, static_cast<int>(counter.value));
      return false;
    }
  }
  // Kept out of the table because a failure here is only logged, while a failed counter in the
  // table ends ApplyNvData.
  if (m_Supported.GetInt(u"FlatbedScanCount", -1) != -1 &&
      !m_Supported.SetInt(u"FlatbedScanCount", static_cast<LONG>(nv.FlatbedScanCount)))
    m_logCX.Error(u"ApplyNvData failed to set FlatbedScanCount = %d", static_cast<int>(nv.FlatbedScanCount));
  return true;
}

// There is no test for presence here, unlike the counters: the first element that cannot be
// written ends ApplyNvData with false, and the ones written before it keep their new values.
bool CScannerSettings_CX::ApplyIdentity() {
  if (!m_Supported.SetString(u"ProductName", m_strProductName.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set ProductName = %s", m_strProductName.c_str());
    return false;
  }
  if (!m_Supported.SetString(u"VendorName", m_strVendorName.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set VendorName = %s", m_strVendorName.c_str());
    return false;
  }
  if (!m_Supported.SetInt(u"ModelID", static_cast<LONG>(m_dwProductID))) {
    m_logCX.Error(u"ApplyNvData failed to set ModelID = %i", static_cast<int>(m_dwProductID));
    return false;
  }
  if (!m_Supported.SetInt(u"VendorID", static_cast<LONG>(m_dwVendorID))) {
    m_logCX.Error(u"ApplyNvData failed to set VendorID = %i", static_cast<int>(m_dwVendorID));
    return false;
  }
  if (!m_Supported.SetString(u"ScannerModel", m_strModelName.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set ModelName = %s", m_strModelName.c_str());
    return false;
  }
  const std::u16string serial =
      WidenEngineText(g_CorvexNVMData.SerialNumber, sizeof(g_CorvexNVMData.SerialNumber));
  if (!m_Supported.SetString(u"SerialNumber", serial.c_str())) {
    m_logCX.Error(u"ApplyNvData failed to set SerialNumber = %s", serial.c_str());
    return false;
  }
  return true;
}

// Every element of an image-processing feature that is switched off goes; of the three value lists
// only the neutral value stays, current and default.
void CScannerSettings_CX::RemoveSwitchedOffFeatures() {
  // Up to two paths per switch; an unused second place is null and is skipped below.
  struct Feature {
    HWIPSwitch which;
    LPCWSTR paths[2];
  };
  // HWIP_BDR, HWIP_Filter and HWIP_ColorDropout are not listed because their elements stay and
  // only lose values, through KeepOnlyValue.
  const Feature features[] = {
      {HWIP_ACD, {u"/.//AutoColor", nullptr}},
      {HWIP_BPD, {u"/.//DiscardBlankPages", nullptr}},
      {HWIP_BPD_MODE2, {u"/.//TransferBlankPages", nullptr}},
      {HWIP_CropDeskew, {u"/.//AutoCrop", u"/.//Straighten"}},
      {HWIP_Despeckle, {u"/.//Despeckle", nullptr}},
      {HWIP_IE, {u"/.//ImageEmphasis", nullptr}},
      {HWIP_RB, {u"/.//BackgroundRemoval", nullptr}},
      {HWIP_SB, {u"/.//SmoothBackground", nullptr}},
      {HWIP_WFP, {u"/.//WhiteFromPaper", nullptr}},
      {HWIP_TextBrightness, {u"/.//AutoSeparationCharBrightness", nullptr}},
      {HWIP_TextEnhancement, {u"/.//TextEnhanced", nullptr}},
      {HWIP_Autobrightness, {u"/.//AutoBrightness", nullptr}},
      {HWIP_Moire, {u"/.//Blur", nullptr}},
      {HWIP_Rotate, {u"/.//Rotations", u"/.//AlternateSides"}},
  };
  for (const Feature& feature : features) {
    if (m_bHWIP[feature.which]) continue;
    for (LPCWSTR path : feature.paths) {
      if (path != nullptr) RemoveAll(m_Supported, path);
    }
    // With crop and deskew off, the elements marked 'On' or 'Auto' stay but lose their OverScan
    // attribute; other OverScan values are left alone.
    if (feature.which == HWIP_CropDeskew) {
      for (LPCWSTR path : {u"/.//*[@OverScan='On']", u"/.//*[@OverScan='Auto']"}) {
        // An element stops matching once its attribute is gone, which is what moves this loop
        // forward.
        while (m_Supported.SetContext(path)) {
          if (!m_Supported.RemoveAttribute(u"OverScan")) break;
        }
      }
    }
  }
  if (!m_bHWIP[HWIP_BDR]) KeepOnlyValue(u"/.//BitDepthReductions", u"Threshold");
  if (!m_bHWIP[HWIP_Filter]) KeepOnlyValue(u"/.//ImageFilters", u"None");
  if (!m_bHWIP[HWIP_ColorDropout]) KeepOnlyValue(u"/.//Filters", u"None");
}

// Each match of elementPath keeps only the Enum value `value`, made current and default.
void CScannerSettings_CX::KeepOnlyValue(LPCWSTR elementPath, LPCWSTR value) {
  if (!m_Supported.SetContext(elementPath)) return;
  const std::u16string literal = value;
  do {
    XmlContextGuard position(&m_Supported);
    // The path of this one element is taken before anything is removed, so the searches below stay
    // inside it even though the context moves. Attach takes over the returned string, which is
    // freed with pathText.
    BStr pathText = BStr::Attach(BuildNodeXPath(m_Supported));
    const std::u16string path = pathText.Str();
    // For the value None the filter reads Value[. !='None']. The value stands between single
    // quotes and must not contain one.
    const std::u16string others = path + u"/Enum/Value[. !='" + literal + u"']";
    while (m_Supported.SetContext(others.c_str())) {
      if (!m_Supported.RemoveCurrentNode()) break;
    }
    const std::u16string kept = path + u"/Enum/Value[.='" + literal + u"']";
    // The kept value is not created when absent: a list without it ends up with no values.
    if (m_Supported.SetContext(kept.c_str())) {
      m_Supported.SetAttribute(u"IsCurrent", u"true");
      m_Supported.SetAttribute(u"IsDefault", u"true");
    }
  } while (m_Supported.SeekNext());
}
