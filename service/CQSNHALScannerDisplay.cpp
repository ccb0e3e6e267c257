// The scanner's display screens kept up to date by the button thread while it holds the driver lock:
// rendered on the first locked cycle, whenever the button application sets its update event, and
// when the console user's profiles can no longer be read.
#include "CQSNHALScanner.h"
#include "ConsoleUser.h"
#include "LcdProfileScreens.h"
#include "outside/ScanButtonApplication.h"
#include "platform/named.h"
#include "platform/registry.h"
#include "tt35ld/LLD_CC.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace {

// The summary of the last rendering, or the default marker. Only the button thread touches it.
std::u16string& DisplayCache() {
  static std::u16string cache;
  return cache;
}

bool UpdateRequested(const std::u16string& friendlyName) {
  UniqueHandle event(OpenEventW(EVENT_ALL_ACCESS, FALSE, names::DisplayUpdateEventName(friendlyName).c_str()));
  return event && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
}

bool ProfilesReadable(const std::u16string& friendlyName) {
  const std::u16string sid = GetConsoleUserSid();
  if (sid.empty()) return false;
  RegKey key;
  return key.Open(HKEY_USERS, names::EventProfilesKey(sid, friendlyName), KEY_READ) == ERROR_SUCCESS;
}

}  // namespace

void CQSNHALScanner::ResetLcdCache() { DisplayCache().clear(); }

void CQSNHALScanner::SendLcdScreen(const std::u16string& name, std::vector<BYTE>& image) {
  CallLLD(m_pvDevHandle, LLD_CC_WRITE_TO_LCD, name.c_str(), nullptr, image.data(), image.size(), nullptr, nullptr);
}

void CQSNHALScanner::RefreshLcdProfiles(bool* firstCycle) {
  std::u16string& cache = DisplayCache();
  const std::u16string friendlyName = m_pParent ? m_pParent->DeviceFriendlyName() : std::u16string();
  bool forced = *firstCycle;
  if (UpdateRequested(friendlyName)) forced = true;
  if (!cache.empty() && cache != kLcdDefaultMarker && !ProfilesReadable(friendlyName)) cache.clear();
  if (!forced && !cache.empty()) return;

  const LcdScreenSink send = [this](const std::u16string& name, std::vector<BYTE>& image) {
    SendLcdScreen(name, image);
  };
  DWORD localeId = 0;
  std::u16string text = BuildLcdProfileScreens(friendlyName, send, &localeId);
  if (text.empty() && cache != kLcdDefaultMarker) text = SendDefaultLcdScreen(send);
  if (!*firstCycle && text == cache) return;
  cache = text;
  *firstCycle = false;
}
