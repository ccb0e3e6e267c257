/*
 * Creates the named events and semaphore of one scanner and holds their handles until Stop or
 * destruction. Start closes earlier handles, then passes each new one to Made, which refuses a
 * name already in use. The first refusal closes the rest and leaves its error for GetLastError.
 * SignalProfilesChanged returns false outside Start and Stop.
 */
#include "buttonapp/ButtonApplication.h"

#include "platform/named.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace buttonapp {
namespace {

// A new object under the name; an existing one means another application holds it.
bool Made(HANDLE handle, UniqueHandle* owner) {
  owner->reset(handle);
  if (!handle) return false;
  // Win32 returns a valid handle even for an existing object, so only the last error tells.
  // Closing may change it, so it is set again.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    owner->reset();
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return true;
}

}  // namespace

ButtonApplication::ButtonApplication(ApplicationOptions options) : options_(std::move(options)) {}

ButtonApplication::~ButtonApplication() { Stop(); }

bool ButtonApplication::Start() {
  // Handles kept from an earlier Start would make its own names count as taken.
  Stop();
  const std::u16string& fn = options_.friendlyName;
  bool ok =
      Made(CreateEventW(nullptr, TRUE, FALSE, names::ConfigureEventName(fn).c_str()), &configure_) &&
      Made(CreateEventW(nullptr, TRUE, FALSE, names::ChannelEventName(fn, false).c_str()), &simplex_) &&
      Made(CreateEventW(nullptr, TRUE, FALSE, names::ChannelEventName(fn, true).c_str()), &duplex_) &&
      Made(CreateEventW(nullptr, FALSE, FALSE, names::DisplayUpdateEventName(fn).c_str()), &displayUpdate_) &&
      (!options_.channelMux ||
       Made(CreateSemaphoreW(nullptr, options_.channelMuxCount, options_.channelMuxMaximum,
                             names::ChannelSemaphoreName(fn).c_str()),
            &channelMux_));
  if (!ok) {
    DWORD error = GetLastError();
    Stop();
    SetLastError(error);
  }
  return ok;
}

void ButtonApplication::Stop() {
  configure_.reset();
  simplex_.reset();
  duplex_.reset();
  channelMux_.reset();
  displayUpdate_.reset();
}

bool ButtonApplication::SignalProfilesChanged() {
  return displayUpdate_ && SetEvent(displayUpdate_.get()) != FALSE;
}

}  // namespace buttonapp
