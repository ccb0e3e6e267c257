// Fuzz target: any text as a client's settings request (control code 8) against the shipped
// supported-settings description. Whatever the request, the answer is one of the model's results;
// a request refused as a whole leaves the master document as it was, and the master stays a
// document that parses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CTT35ScannerSettings.h"
#include "IScannerSettingsParent.h"
#include "SettingsResult.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/oleauto.h"
#include "platform/resources.h"
#include "platform/test/root.h"
#include "platform/text.h"

namespace {

using namespace platform;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The driver object as the model sees it: the description from this program's resources.
class Driver : public IScannerSettingsParent {
 public:
  bool GetXMLfromResources(BStr& xml, WORD resourceId) override {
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
  DWORD FindImprinter(BYTE& present) override {
    present = 0;
    return 0;
  }
  void EmptySlot(MSXML6StoreBSTR&) override {}
};

struct Model {
  Model() {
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
    Check(settings.Init(inquiry, nvm, u"2, 0, 0, 1", u"3, 1, 0, 7", &driver));
    settings.SetLineMultiples(16, 16, 8, 8);
  }
  test::TempRoot root;
  Driver driver;
  CTT35ScannerSettings settings;
};

std::u16string Supported(CTT35ScannerSettings& settings) {
  BStr text = BStr::Attach(settings.GetSupported());
  return text.Str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Model* model = new Model();
  // A request refused as a whole leaves the master as the last rebuild made it.
  static bool changed = false;
  CTT35ScannerSettings& settings = model->settings;
  if (changed) Check(settings.Reset());
  const std::u16string before = Supported(settings);

  std::u16string request = FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  request = request.substr(0, request.find(u'\0'));
  const DWORD result = settings.SetCurrent(request.c_str());
  Check(result == kSettingsAccepted || result == kSettingsValueAdjusted || result == kSettingsUnexpected ||
        result == kSettingsInvalidXml || result == kSettingsInvalidXmlValue);

  const std::u16string after = Supported(settings);
  changed = after != before;
  if (result == kSettingsInvalidXml || result == kSettingsInvalidXmlValue) Check(!changed);
  MSXML6StoreBSTR reread;
  Check(reread.ParseXML(after.c_str()));
  BStr current = BStr::Attach(settings.GetCurrent());
  return 0;
}
