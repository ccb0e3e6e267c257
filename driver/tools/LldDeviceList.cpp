// tt35-lld-devicelist [--library WINDOWS_PATH] [--plug SERIAL SOCKET]...
//
// Loads the driver library (by default "C:\Program Files\Zendrel\TT35\TT35LD.dll" of the machine
// root), binds Control by name and prints the DeviceList document of LLD_CC_GET_SCANNERS. --plug
// makes a simulated scanner served on SOCKET present for the run, for devices whose program does not
// register itself with the machine's presence table.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ToolCommandLine.h"
#include "platform/loader.h"
#include "platform/oleauto.h"
#include "platform/test/daemon.h"
#include "platform/text.h"
#include "tt35ld/LLDExports.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;

namespace {
constexpr char kHelp[] =
    "usage: tt35-lld-devicelist [--library WINDOWS_PATH] [--plug SERIAL SOCKET]...\n"
    "Loads the driver library and prints the device list it answers (the present scanners).\n"
    "\n"
    "  --library PATH       the driver library, a Windows path of the machine root\n"
    "                       (default C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll)\n"
    "  --plug SERIAL SOCKET makes a simulated scanner served on SOCKET present for the run\n"
    "  --help               this text\n"
    "  --version            the version of the build\n";
}  // namespace

int main(int argc, char** argv) {
  if (tt35tool::AnswerHelpOrVersion(argc, argv, "tt35-lld-devicelist", kHelp)) return 0;
  std::u16string library = u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll";
  std::vector<std::u16string> plugged;
  tt35tool::Arguments arguments(argc, argv);
  while (arguments.Next()) {
    const std::string a = arguments.Name();
    std::string value, socket;
    if (a == "--library" && arguments.Value(&value)) {
      library = FromUtf8(value);
    } else if (a == "--plug" && arguments.Value(&value) && arguments.Value(&socket)) {
      const std::string serial = value;
      std::u16string path = u"\\\\?\\usb#vid_1e7a&pid_0351#" + FromUtf8(serial) +
                            u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
      // Already present (the device registered itself): fine.
      if (test::PlugDevice(path, u"USB\\VID_1E7A&PID_0351\\" + FromUtf8(serial), socket)) plugged.push_back(path);
    } else {
      std::fprintf(stderr, "usage: tt35-lld-devicelist [--library WINDOWS_PATH] [--plug SERIAL SOCKET]...\n");
      return 2;
    }
  }
  Library lld(library.c_str());
  if (!lld) {
    std::fprintf(stderr, "tt35-lld-devicelist: cannot load %s (error %u)\n", ToUtf8(library).c_str(), GetLastError());
    return 1;
  }
  auto control = lld.Proc<LLD_CONTROL_PROC>("Control");
  if (control == nullptr) {
    std::fprintf(stderr, "tt35-lld-devicelist: the library has no Control export\n");
    return 1;
  }
  BSTR text = nullptr, error = nullptr;
  BOOL ok = control(nullptr, LLD_CC_GET_SCANNERS, nullptr, &text, nullptr, 0, nullptr, nullptr, &error);
  if (ok && text != nullptr) std::printf("%s\n", ToUtf8(text).c_str());
  SysFreeString(text);
  SysFreeString(error);
  for (const auto& path : plugged) test::UnplugDevice(path);
  return ok ? 0 : 1;
}
