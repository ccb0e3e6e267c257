// tt35-settings-bench ROUNDS RUNS [--jpeg] [--dpi N]: the settings model of one opened scanner alone,
// in this process: the model's settings object built from the shipped supported-settings description
// and an engine's records, then ROUNDS settings requests (control code 8, the road bench's request)
// a run; prints the median microseconds a request, as "figure: median unit (runs: ...)".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CTT35ScannerSettings.h"
#include "IScannerSettingsParent.h"
#include "ProcessRecords.h"
#include "SettingsRequest.h"
#include "SettingsResult.h"
#include "common/MSXML6StoreBSTR.h"
#include "platform/oleauto.h"
#include "platform/resources.h"
#include "platform/test/root.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// The driver object as the settings model sees it: the description from this program's resources.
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

// The records a simulated engine of this model reports.
bool InitModel(CTT35ScannerSettings& settings, Driver* driver) {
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tt35-settings-bench ROUNDS RUNS [--jpeg] [--dpi N]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]), runs = std::atoi(argv[2]);
  bool jpeg = false;
  int dpi = 300;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jpeg") jpeg = true;
    else if (a == "--dpi" && i + 1 < argc) dpi = std::atoi(argv[++i]);
    else return 2;
  }
  if (rounds <= 0 || runs <= 0 || dpi <= 0) return 2;

  test::TempRoot root;
  Driver driver;
  CTT35ScannerSettings settings;
  if (!InitModel(settings, &driver)) {
    std::fprintf(stderr, "tt35-settings-bench: the settings model did not start\n");
    return 1;
  }
  const std::u16string request = SettingsRequest(dpi, jpeg);
  std::vector<double> micros;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      const DWORD result = settings.SetCurrent(request.c_str());
      if (result != kSettingsAccepted && result != kSettingsValueAdjusted) {
        std::fprintf(stderr, "tt35-settings-bench: the request was refused (0x%X)\n", static_cast<unsigned>(result));
        return 1;
      }
    }
    micros.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / rounds);
  }
  std::printf("settings model alone: settings request (code 8): %.3f us (runs:", Median(micros));
  for (double m : micros) std::printf(" %.3f", m);
  std::printf(")\n");
  return 0;
}
