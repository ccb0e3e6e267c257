// tt35-settings-bench ROUNDS RUNS [--jpeg] [--dpi N]: the settings model of one opened scanner alone,
// in this process: the model's settings object built from the shipped supported-settings description
// and an engine's records, then ROUNDS settings requests (control code 8) a run, first the road bench's
// request again and again, then it and a request for another colour mode and resolution in turn;
// prints the median microseconds a request of each, as "figure: median unit (runs: ...)".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CTT35ScannerSettings.h"
#include "SettingsRequest.h"
#include "SettingsResult.h"
#include "tests/ShippedModel.h"
#include "common/MSXML6StoreBSTR.h"
#include "common/ToolCommandLine.h"
#include "platform/oleauto.h"
#include "platform/resources.h"
#include "platform/test/root.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr char kHelp[] =
    "usage: tt35-settings-bench ROUNDS RUNS [--jpeg] [--dpi N]\n"
    "The settings model alone, in this process: ROUNDS settings requests a run, the same request and\n"
    "two requests in turn; prints the median microseconds a request of each.\n"
    "\n"
    "  --jpeg       the requests ask for JPEG transfer\n"
    "  --dpi N      their resolution\n"
    "  --help       this text\n"
    "  --version    the version of the build\n";

}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-settings-bench", kHelp)) return 0;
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
  settings_model::ShippedDescriptionDriver driver;
  CTT35ScannerSettings settings;
  if (!settings_model::InitShippedModel(settings, &driver)) {
    std::fprintf(stderr, "tt35-settings-bench: the settings model did not start\n");
    return 1;
  }
  // Each request in `requests` in turn, ROUNDS requests a run: one request again and again keeps the
  // settings as they are; two in turn change them every time.
  auto measure = [&](const char* figure, const std::vector<std::u16string>& requests) {
    std::vector<double> micros;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      for (int i = 0; i < rounds; ++i) {
        const DWORD result = settings.SetCurrent(requests[i % requests.size()].c_str());
        if (result != kSettingsAccepted && result != kSettingsValueAdjusted) {
          std::fprintf(stderr, "tt35-settings-bench: the request was refused (0x%X)\n", static_cast<unsigned>(result));
          return false;
        }
      }
      micros.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e6 / rounds);
    }
    std::printf("settings model alone: %s: %.3f us (runs:", figure, Median(micros));
    for (double m : micros) std::printf(" %.3f", m);
    std::printf(")\n");
    return true;
  };
  const std::u16string request = SettingsRequest(dpi, jpeg);
  if (!measure("settings request (code 8)", {request}) ||
      !measure("settings request (code 8), alternating two requests", {request, AlternateSettingsRequest(dpi, jpeg)}))
    return 1;
  return 0;
}
