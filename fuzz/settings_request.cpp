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
#include "SettingsResult.h"
#include "tests/ShippedModel.h"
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

std::u16string Supported(CTT35ScannerSettings& settings) {
  BStr text = BStr::Attach(settings.GetSupported());
  return text.Str();
}

struct Model {
  Model() {
    Check(settings_model::InitShippedModel(settings, &driver));
    rebuilt = Supported(settings);
  }
  test::TempRoot root;
  settings_model::ShippedDescriptionDriver driver;
  CTT35ScannerSettings settings;
  std::u16string rebuilt;  // the master as the last rebuild made it
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Model* model = new Model();
  // Each request starts from the master as a rebuild makes it; a request refused as a whole
  // leaves it so.
  static bool changed = false;
  CTT35ScannerSettings& settings = model->settings;
  if (changed) {
    // A rebuild takes the engine records as the requests left them (their time-outs).
    Check(settings.Reset());
    model->rebuilt = Supported(settings);
  }
  const std::u16string& before = model->rebuilt;

  std::u16string request = FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  request = request.substr(0, request.find(u'\0'));
  const DWORD result = settings.SetCurrent(request.c_str());
  Check(result == kSettingsAccepted || result == kSettingsValueAdjusted || result == kSettingsUnexpected ||
        result == kSettingsInvalidXml || result == kSettingsInvalidXmlValue);

  const std::u16string after = Supported(settings);
  changed = after != before;
  if (result == kSettingsInvalidXml || result == kSettingsInvalidXmlValue) Check(!changed);
  if (changed) {
    MSXML6StoreBSTR reread;
    Check(reread.ParseXML(after.c_str()));
  }
  BStr current = BStr::Attach(settings.GetCurrent());
  return 0;
}
