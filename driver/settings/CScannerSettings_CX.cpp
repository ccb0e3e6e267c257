/*
 * Sets up the settings of one scanner from its inquiry and NVM data. Init reads the hardware
 * switches, stores the device data in globals and calls Reset. Reset loads the supported-settings
 * description into the master, drops a document source disabled in the registry, applies the NVM
 * data and derives the current settings. The device data must be in the globals before Reset runs,
 * because HasDeviceData and HasWideGammaTable read them there. The identity must be set before
 * Init, since the model name selects the settings folder and the registry key.
 */
#include "CScannerSettings_CX.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"
#include "common/MakerFolders.h"
#include "platform/files.h"
#include "platform/registry.h"

using platform::BStr;
using platform::DWORD;
using platform::LPCWSTR;
using platform::UINT;
using platform::WORD;

// Both structures are copied as raw bytes, so a shifted field would silently read the wrong data.
// These checks stop the build instead.
static_assert(offsetof(CorvexInq, ASICShadingTableType) == 91);
static_assert(offsetof(CorvexNVMData, BornDay) == 30);

namespace {

// Entry i is the key for m_bHWIP[i], so the order has to follow the HWIP indices.
constexpr LPCWSTR kHWIPKeys[HWIP_Count] = {
    u"HWIP_ACD",         u"HWIP_BDR",           u"HWIP_Filter",         u"HWIP_CropDeskew",
    u"HWIP_Despeckle",   u"HWIP_IE",            u"HWIP_RB",             u"HWIP_Rotate",
    u"HWIP_BPD",         u"HWIP_BPD_MODE2",     u"HWIP_SB",             u"HWIP_ColorDropout",
    u"HWIP_WFP",         u"HWIP_TextBrightness", u"HWIP_TextEnhancement", u"HWIP_Autobrightness",
    u"HWIP_Moire",
};

// Document-source kinds: 1 a feeder, 2 a flatbed or transparency unit, 0 anything else.
int SourceClass(const BStr& type) {
  // The kinds are chosen so that their sum identifies a pair: only a feeder with a flatbed or
  // transparency unit gives 1 + 2 = 3.
  if (type.View() == u"ADF") return 1;
  if (type.View() == u"Flatbed" || type.View() == u"Transparency") return 2;
  return 0;
}

}  // namespace

CScannerSettings_CX::CScannerSettings_CX() {
  SetFeatureLiteral(u"CScannerSettings_CX LLD settings");
  // All functions count as present until Init reads the switches.
  for (bool& on : m_bHWIP) on = true;
}

CScannerSettings_CX::~CScannerSettings_CX() = default;

void CScannerSettings_CX::SetLogObject2(CLogInterfacePtr* logPtr) {
  CQSNScannerSettingsBase::SetLogObject2(logPtr);
  m_logCX.SetLogObject2(logPtr);
}

bool CScannerSettings_CX::HasDeviceData() {
  // While either field is zero, GetSupported returns null and UpdateCurrent fails.
  return g_CorvexInq.ProductQualifier != 0 && g_CorvexNVMData.BornDay != 0;
}

bool CScannerSettings_CX::HasWideGammaTable() {
  // Every type other than these two counts as wide, which makes GetGammaTable report 512 entries
  // instead of 256.
  return g_CorvexInq.ASICShadingTableType != 0x80 && g_CorvexInq.ASICShadingTableType != 0x81;
}

// This and the next two setters change only the global NVM record; the master and the current
// settings are not remade here.
void CScannerSettings_CX::SetPowerSavingTime(WORD value) { g_CorvexNVMData.PowerSavingTime = value; }

void CScannerSettings_CX::SetPowerOffTime(WORD value) { g_CorvexNVMData.PowerOffTime = value; }

void CScannerSettings_CX::SetERPTime(WORD value) { g_CorvexNVMData.ERPTime = value; }

bool CScannerSettings_CX::InitImprInquiry(const platform::BYTE* imprInquiry, const platform::BYTE* imprInfo,
                                          const platform::BYTE* imprNVMData) {
  CFuncTraceHolder trace(m_logCX.Trace(u"InitImprInquiry"));
  // A null argument leaves its global block as it was. Any other must point to at least as many
  // bytes as the destination holds, as the size comes from there.
  if (imprInquiry != nullptr) std::memcpy(g_ImprInquiry, imprInquiry, sizeof(g_ImprInquiry));
  if (imprInfo != nullptr) std::memcpy(g_ImprInfo, imprInfo, sizeof(g_ImprInfo));
  if (imprNVMData != nullptr) std::memcpy(g_ImprNVMData, imprNVMData, sizeof(g_ImprNVMData));
  return true;
}

namespace {

// The supported-settings description as parsed, once a process: each open starts from a copy of
// that parse instead of parsing the same text again. Kept only when its document element's text
// gives back the whole tree (no declarations or nodes outside it that a copy would lose); any
// other description is parsed at each open.
struct ParsedDescription {
  // Guards the three members below, which must always describe the same description.
  std::mutex lock;
  std::u16string text;
  MSXML6StoreBSTR store;
  bool kept = false;
};

ParsedDescription& Parsed() {
  static ParsedDescription* parsed = new ParsedDescription;  // never destroyed: opens may run at exit
  return *parsed;
}

// `into` as ParseXML(text) leaves it.
bool ParseDescription(MSXML6StoreBSTR& into, LPCWSTR text) {
  ParsedDescription& parsed = Parsed();
  std::lock_guard<std::mutex> guard(parsed.lock);
  if (!parsed.kept || parsed.text != text) {
    // Cleared before the store is emptied, so a failed parse cannot leave the old text paired with
    // a new or empty store.
    parsed.kept = false;
    parsed.store.Uninitialize();
    parsed.store.Initialize();
    if (!parsed.store.ParseXML(text) || !parsed.store.SeekRootNode() || !parsed.store.ReparsesUnchanged())
      return into.ParseXML(text);
    parsed.text = text;
    parsed.kept = true;
  }
  // Copied with the lock still held, so another thread's open cannot replace the shared store
  // meanwhile.
  return into.CopyDocumentOf(parsed.store);
}

}  // namespace

UINT CScannerSettings_CX::ReadHWPropsSwitch(LPCWSTR section, LPCWSTR key) {
  // The file name is appended directly, so the folder has to end with a separator.
  const std::u16string file = m_strSettingsFolder + u"HWProps.ini";
  // The default of 1 leaves a function on when its key is missing; only a value of 0 switches it
  // off.
  return platform::GetPrivateProfileIntW(section, key, 1, file.c_str());
}

DWORD CScannerSettings_CX::ReadDisableButtons() {
  platform::RegKey key;
  // Asks for the 32-bit registry view, so a 64-bit process reads the same key as a 32-bit one. A
  // missing key or value means nothing is disabled.
  if (key.Open(platform::HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\" + m_strModelName,
               platform::KEY_WOW64_32KEY | platform::KEY_QUERY_VALUE) != platform::ERROR_SUCCESS)
    return 0;
  DWORD value = 0;
  if (key.QueryDword(u"DisableButtons", &value) != platform::ERROR_SUCCESS) return 0;
  // Only the two source bits count: 0x4001 gives 0x4000, and 0x0001 gives 0, which leaves the
  // sources alone.
  return value & 0xC000;
}

bool CScannerSettings_CX::Init(const CorvexInq& inquiry, const CorvexNVMData& nvData, LPCWSTR dsVersion,
                               LPCWSTR driverVersion, IScannerSettingsParent* parent) {
  CFuncTraceHolder trace(m_logCX.Trace(u"Init"));
  bool result = false;
  if (trace) trace->SetReturnBool(&result);
  m_logCX.DataInfo(u"CorvexInq.ProductQualifier = 0x%X,  CorvexNVMData.BornDay = %d",
                   static_cast<unsigned>(inquiry.ProductQualifier), static_cast<int>(nvData.BornDay));

  if (!GetProgramFilesX86Folder(m_strModelName, m_strSettingsFolder)) m_strSettingsFolder.clear();
  for (int i = 0; i < HWIP_Count; ++i)
    m_bHWIP[i] = ReadHWPropsSwitch(u"TWAIN", kHWIPKeys[i]) != 0;

  m_pParent = parent;
  m_strDSVersion = dsVersion != nullptr ? dsVersion : u"";
  m_strDriverVersion = driverVersion != nullptr ? driverVersion : u"";

  // Has to come before Reset, whose UpdateCurrent fails while the globals hold no device data.
  std::memcpy(&g_CorvexInq, &inquiry, sizeof(CorvexInq));
  std::memcpy(&g_CorvexNVMData, &nvData, sizeof(CorvexNVMData));

  result = Reset();
  if (result)
    g_bSettingsLoaded = true;
  else
    m_logCX.Error(u"Init failed because Reset() failed");
  return result;
}

bool CScannerSettings_CX::Reset() {
  CFuncTraceHolder trace(m_logCX.Trace(u"Reset"));
  bool result = false;
  if (trace) trace->SetReturnBool(&result);

  BStr xml;
  if (m_pParent == nullptr || !m_pParent->GetXMLfromResources(xml, IDR_XML_SUPPORTED_SETTINGS)) {
    m_logCX.Error(u"Reset failed because CQSNBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
    return result;
  }

  // Every Reset starts from an empty master, so changes made to the earlier one are dropped.
  m_Supported.Uninitialize();
  m_Supported.Initialize();
  m_bFeederAndFlatbed = false;
  const LPCWSTR text = xml.IsNull() ? u"" : xml.Get();
  if (!ParseDescription(m_Supported, text)) {
    m_logCX.Error(u"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text);
    return result;
  }

  const DWORD disabled = ReadDisableButtons();
  // Done before the sources are classified below, so a removed source no longer counts towards
  // m_bFeederAndFlatbed. The result is ignored, as having nothing to remove is no failure.
  if (disabled != 0) RemoveDisabledDocumentSource(disabled);

  if (!m_Supported.SeekRootNode()) {
    m_logCX.Error(u"Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text);
    return result;
  }
  if (m_Supported.SetContext(u"//Item[@Name=\"DocumentSource\"]")) {
    BStr type;
    int classes = m_Supported.GetAttribute(u"Type", type) ? SourceClass(type) : 0;
    if (m_Supported.SeekNext()) {
      BStr second;
      classes += m_Supported.GetAttribute(u"Type", second) ? SourceClass(second) : 0;
    }
    // Only the first two sources are added up. A feeder and a flatbed give 3, two feeders give 2
    // and two flatbeds give 4.
    m_bFeederAndFlatbed = classes == 3;
  }
  m_Supported.SeekRootNode();

  if (!ApplyNvData()) {
    m_logCX.Error(u"Reset failed because ApplyNvData() failed");
    return result;
  }
  result = UpdateCurrent();
  if (!result) m_logCX.Error(u"Reset failed because UpdateCurrent() failed");
  return result;
}

// Of two or more document sources the one that "DisableButtons" disables goes; a single source stays.
bool CScannerSettings_CX::RemoveDisabledDocumentSource(DWORD disabled) {
  m_Supported.SeekRootNode();
  int sources = 0;
  if (m_Supported.SetContext(u"//Item[@Name=\"DocumentSource\"]")) {
    sources = 1;
    while (m_Supported.SeekNext()) ++sources;
  }
  // Keeps the last source from being removed, whatever the registry value says.
  if (sources < 2) return false;

  m_Supported.SeekRootNode();
  bool found;
  // The 0x8000 bit wins: with 0xC000 only the feeder is removed. With 0x4000 alone the flatbed
  // goes, or the tray when there is no flatbed.
  if ((disabled & 0x8000) != 0) {
    found = m_Supported.SetContext(u"//Item[@Name=\"DocumentSource\"][@Type=\"ADF\"]");
  } else {
    found = m_Supported.SetContext(u"//Item[@Name=\"DocumentSource\"][@Type=\"Flatbed\"]") ||
            m_Supported.SetContext(u"//Item[@Name=\"DocumentSource\"][@Type=\"Tray\"]");
  }
  if (!found || !m_Supported.RemoveCurrentNode()) return false;

  // The source modes must match what is left: the fixed multi-source mode goes, and single source
  // becomes current and default. A description without either value is accepted as it is.
  m_Supported.SeekRootNode();
  if (m_Supported.SetContext(u"//DocumentSourceModes//Value[.=\"FixedMultiSource\"]")) m_Supported.RemoveCurrentNode();
  m_Supported.SeekRootNode();
  if (m_Supported.SetContext(u"//DocumentSourceModes//Value[.=\"SingleSource\"]")) {
    m_Supported.SetAttribute(u"IsCurrent", u"true");
    m_Supported.SetAttribute(u"IsDefault", u"true");
  }
  return true;
}
