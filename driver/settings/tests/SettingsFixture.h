// Fixtures of the settings tests: a driver-object stand-in, a settings object whose conversion can be
// observed, device records, and a fresh machine root per test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CTT35ScannerSettings.h"
#include "IScannerSettingsParent.h"
#include "ProcessRecords.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/oleauto.h"
#include "platform/resources.h"
#include "platform/test/root.h"

namespace settings_test {

// The supported-settings description as this program carries it (XML 110, UTF-16LE with BOM).
inline bool LoadDescription(platform::BStr& xml) {
  using namespace platform;
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_XML_SUPPORTED_SETTINGS), u"XML");
  if (resource == nullptr) return false;
  const DWORD size = SizeofResource(nullptr, resource);
  const auto* data = static_cast<const char16_t*>(LockResource(LoadResource(nullptr, resource)));
  if (data == nullptr || size < 2 || data[0] != 0xFEFF) return false;
  xml = BStr(std::u16string_view(data + 1, size / 2 - 1));
  return true;
}

inline std::u16string Description() {
  platform::BStr xml;
  EXPECT_TRUE(LoadDescription(xml));
  return xml.Str();
}

class FakeDriver : public IScannerSettingsParent {
 public:
  bool GetXMLfromResources(platform::BStr& xml, platform::WORD resourceId) override {
    ++resourceLoads;
    if (resourceId != IDR_XML_SUPPORTED_SETTINGS || failResource) return false;
    if (!description.empty()) {
      xml = platform::BStr(description);
      return true;
    }
    return LoadDescription(xml);
  }
  HardwareTimeoutRange GetSleepTimeRange() override { return sleep; }
  HardwareTimeoutRange GetPowerOffTimeRange() override { return powerOff; }
  HardwareTimeoutRange GetERPTimeRange() override { return erp; }
  platform::DWORD FindImprinter(platform::BYTE& present) override {
    present = 0;
    return 0;
  }
  void EmptySlot(MSXML6StoreBSTR&) override { ++emptySlotCalls; }

  std::u16string description;  // empty: the shipped description
  bool failResource = false;
  int resourceLoads = 0;
  int emptySlotCalls = 0;
  HardwareTimeoutRange sleep{5, 120, 15};
  HardwareTimeoutRange powerOff{0, 4320, 0};
  HardwareTimeoutRange erp{0, 4320, 0};
};

// The model's settings object with the conversion of the current settings observed.
class ObservedSettings : public CTT35ScannerSettings {
 public:
  bool ConvertXmlToSettings(platform::LPCWSTR currentSettings) override {
    ++conversions;
    converted = currentSettings != nullptr ? currentSettings : u"";
    return convertResult;
  }
  bool convertResult = true;
  int conversions = 0;
  std::u16string converted;
};

inline CorvexInq MakeInquiry() {
  CorvexInq inq{};
  inq.ProductQualifier = 6;
  std::memcpy(inq.ProductReversion, "1.23", 4);
  inq.ASICShadingTableType = 0x80;
  inq.AbilityEx8 = 0x80;  // double-feed buttons present
  return inq;
}

inline CorvexNVMData MakeNVM() {
  CorvexNVMData nv{};
  nv.PadScanCount = 11;
  nv.ADFSingleModeScanCount = 22;
  nv.ADFDuplexModeScanCount = 33;
  nv.FlatbedScanCount = 44;
  nv.RollerCount = 55;
  nv.MultifeedCount = 66;
  nv.JamCount = 77;
  nv.BornYear = 2011;
  nv.BornMonth = 3;
  nv.BornDay = 7;
  nv.FirstScanYear = 2012;
  nv.FirstScanMonth = 11;
  nv.FirstScanDay = 9;
  std::memcpy(nv.SerialNumber, "TT35X0001", 9);
  nv.PowerSavingTime = 20;
  nv.PowerOffTime = 240;
  nv.ERPTime = 0;
  return nv;
}

// A test with its own machine root; the process-wide records start empty.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    g_CorvexInq = CorvexInq{};
    g_CorvexNVMData = CorvexNVMData{};
    g_bSettingsLoaded = false;
    settings.SetIdentity(u"Zendrel Tolvin T35", u"Zendrel Incorporated", u"TT35", 0x0135, 0x0A1B);
  }

  bool InitSettings() { return settings.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", &driver); }

  // Text of the node at path in the master document ("" when missing).
  std::u16string Master(platform::LPCWSTR path) {
    MSXML6StoreBSTR& store = settings.GetSupportedStore();
    store.SeekRootNode();
    platform::BStr text;
    if (!store.SetContext(path)) return u"<missing>";
    store.GetCurrentNodeText(text);
    return text.Str();
  }
  int MasterCount(platform::LPCWSTR path) {
    MSXML6StoreBSTR& store = settings.GetSupportedStore();
    store.SeekRootNode();
    if (!store.SetContext(path)) return 0;
    int n = 1;
    while (store.SeekNext()) ++n;
    return n;
  }

  platform::test::TempRoot root;
  FakeDriver driver;
  CorvexInq inquiry = MakeInquiry();
  CorvexNVMData nvm = MakeNVM();
  ObservedSettings settings;
};

// Count of the matches of path in a document text.
inline int CountIn(const std::u16string& xml, platform::LPCWSTR path) {
  MSXML6StoreBSTR store;
  if (!store.ParseXML(xml.c_str())) return -1;
  store.SeekRootNode();
  if (!store.SetContext(path)) return 0;
  int n = 1;
  while (store.SeekNext()) ++n;
  return n;
}

}  // namespace settings_test
