// frontend_status_poller
//
// A client that calls the service often, as a status monitor does: it opens the scanner the way a
// front end does (the in-process server the device key names, code 14 with the service's class) and
// then asks for the scanner's status (code 3) again and again without a pause. It says "polling" once
// it polls and, when its standard input gives a line or closes, "polls N" and ends.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "HalControl.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "tt35sdk/IQSNHAL.h"

using namespace platform;

namespace {

constexpr char16_t kDeviceKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
constexpr LONG kStatus = 3;
constexpr LONG kOpen = 14;
constexpr LONG kClose = 15;

int Poll() {
  RegKey device;
  std::u16string inprocText, halText;
  if (device.Open(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_READ) != ERROR_SUCCESS ||
      device.QueryString(u"INPROC_CLSID", &inprocText) != ERROR_SUCCESS ||
      device.QueryString(u"HAL_CLSID", &halText) != ERROR_SUCCESS) {
    std::printf("end failed: no device key\n");
    return 1;
  }
  CLSID inproc{};
  ComPtr<IQSNHAL> hal;
  if (FAILED(CLSIDFromString(inprocText.c_str(), &inproc)) ||
      FAILED(CoCreateInstance(inproc, nullptr, CLSCTX_ALL, IID_IQSNHAL, reinterpret_cast<void**>(hal.ReleaseAndGetAddressOf())))) {
    std::printf("end failed: no in-process server\n");
    return 1;
  }
  const HRESULT opened = frontend::ControlWithText(hal.Get(), kOpen, u"<HAL_CLSID>\r\n\t" + halText + u"\r\n</HAL_CLSID>", nullptr);
  std::printf("polling (the open answered 0x%08X)\n", static_cast<unsigned>(opened));
  std::fflush(stdout);

  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    char byte;
    while (::read(0, &byte, 1) < 0 && errno == EINTR) {
    }
    stop = true;
  });
  long polls = 0;
  while (!stop) {
    std::u16string answer;
    frontend::ControlWithText(hal.Get(), kStatus, u"", &answer);
    ++polls;
  }
  watcher.join();
  if (opened == S_OK) frontend::ControlWithText(hal.Get(), kClose, u"", nullptr);
  std::printf("polls %ld\n", polls);
  return 0;
}

}  // namespace

int main() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const int status = Poll();
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
