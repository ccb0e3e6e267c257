// The settings model of one opened scanner outside the driver, for programs that drive the model
// alone (the settings fuzz target, the settings bench): a driver object that hands out the shipped
// supported-settings description from the program's own resources, and the records a simulated
// engine of this model reports.
#pragma once

#include <cstring>
#include <string_view>

#include "CTT35ScannerSettings.h"
#include "IScannerSettingsParent.h"
#include "ProcessRecords.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/oleauto.h"
#include "platform/resources.h"

namespace settings_model {

class ShippedDescriptionDriver : public IScannerSettingsParent {
 public:
  bool GetXMLfromResources(platform::BStr& xml, platform::WORD resourceId) override {
    using namespace platform;
    if (resourceId != IDR_XML_SUPPORTED_SETTINGS) return false;
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_XML_SUPPORTED_SETTINGS), u"XML");
    if (resource == nullptr) return false;
    const DWORD size = SizeofResource(nullptr, resource);
    const auto* text = static_cast<const char16_t*>(LockResource(LoadResource(nullptr, resource)));
    if (text == nullptr || size < 2 || text[0] != 0xFEFF) return false;
    xml = BStr(std::u16string_view(text + 1, size / 2 - 1));
    return true;
  }
  HardwareTimeoutRange GetSleepTimeRange() override { return {5, 120, 15}; }
  HardwareTimeoutRange GetPowerOffTimeRange() override { return {0, 4320, 0}; }
  HardwareTimeoutRange GetERPTimeRange() override { return {0, 4320, 0}; }
  platform::DWORD FindImprinter(platform::BYTE& present) override {
    present = 0;
    return 0;
  }
  void EmptySlot(MSXML6StoreBSTR&) override {}
};

// Builds `settings` from the records the simulated engine reports; false when the model refuses them.
inline bool InitShippedModel(CTT35ScannerSettings& settings, IScannerSettingsParent* driver) {
  CorvexInq inquiry{};
  inquiry.ProductQualifier = 6;
  std::memcpy(inquiry.ProductReversion, "1.23", 4);
  inquiry.ASICShadingTableType = 0x80;
  inquiry.AbilityEx8 = 0x80;
  inquiry.ADFMaxWidth = 2592;
  inquiry.FlatbedMaxLength = 3508;
  inquiry.ColorPixelBound = 8;
  inquiry.GrayPixelBound = 8;
  inquiry.LineartPixelBound = 32;
  CorvexNVMData nvm{};
  std::memcpy(nvm.SerialNumber, "TT35X0001", 9);
  nvm.BornYear = 2011;
  nvm.BornMonth = 3;
  nvm.BornDay = 7;
  nvm.PowerSavingTime = 20;
  nvm.PowerOffTime = 240;
  settings.SetIdentity(u"Zendrel Tolvin T35", u"Zendrel Incorporated", u"TT35", 0x0135, 0x0A1B);
  settings.SetDescriptorConstants(29, 127, 87, 24);
  settings.SetKeepPixelBoundWhenCompressed(true);
  if (!settings.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", driver)) return false;
  settings.SetLineMultiples(16, 16, 8, 8);
  return true;
}

}  // namespace settings_model
