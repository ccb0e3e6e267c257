// The scan-button application as the service meets it: the named objects it creates for one
// scanner, the profiles it keeps per user under HKEY_USERS, and its link cache file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/ScanButtonApplication.h"
#include "platform/base.h"
#include "platform/sync.h"

namespace buttonapp {

struct ApplicationOptions {
  std::u16string friendlyName;
  bool channelMux = true;  // false: the application runs without its "CHANNELMUX" semaphore
  platform::LONG channelMuxCount = 0;
  platform::LONG channelMuxMaximum = 16;
};

// The application's objects for one scanner: the configure event and the two channel events
// (manual reset, so a test reads what the service set), the "CHANNELMUX" semaphore and the
// display update event (auto reset). They exist from Start to Stop or destruction.
class ButtonApplication {
 public:
  explicit ButtonApplication(ApplicationOptions options);
  ~ButtonApplication();
  ButtonApplication(const ButtonApplication&) = delete;
  ButtonApplication& operator=(const ButtonApplication&) = delete;

  // False when an object cannot be created or its name is already taken (last error kept); the
  // objects made so far are closed again.
  bool Start();
  void Stop();

  platform::HANDLE ConfigureEvent() const { return configure_.get(); }
  platform::HANDLE ChannelEvent(bool duplex) const { return duplex ? duplex_.get() : simplex_.get(); }
  platform::HANDLE ChannelMux() const { return channelMux_.get(); }
  platform::HANDLE DisplayUpdateEvent() const { return displayUpdate_.get(); }

  // The application's word that its profiles changed: sets the display update event.
  bool SignalProfilesChanged();

 private:
  ApplicationOptions options_;
  platform::UniqueHandle configure_;
  platform::UniqueHandle simplex_;
  platform::UniqueHandle duplex_;
  platform::UniqueHandle channelMux_;
  platform::UniqueHandle displayUpdate_;
};

// ---- Profiles of one user ----

struct EventProfile {
  std::u16string subkey;  // "F1" ...
  std::optional<std::u16string> name;
  std::optional<platform::DWORD> transfer;
  std::optional<std::u16string> link;
  std::optional<std::u16string> scanConfig;
};

struct ScanProfile {
  std::u16string subkey;  // what an event profile's "ScanConfig" names
  std::optional<platform::DWORD> dataType;
  std::optional<platform::DWORD> xResolution;
  std::optional<platform::DWORD> pageHeight;
  std::optional<platform::DWORD> pageWidth;
  std::optional<std::u16string> lucettaConfig;
  std::optional<std::u16string> name;
};

struct UserProfiles {
  std::u16string sid;
  std::u16string friendlyName;
  std::vector<EventProfile> eventProfiles;  // none: no EventProfiles key
  std::vector<ScanProfile> scanProfiles;
  std::optional<std::u16string> locale;         // "Locale" in the user's regional settings, e.g. "00000409"
  std::optional<std::u16string> linkCachePath;  // "LinkCache", a Windows path
  bool recordCurrentUserSid = true;             // HKLM "CurrentUserSID" names this user
};

// Writes the profiles into the registry; ERROR_SUCCESS or the first registry error.
platform::LONG SeedUserProfiles(const UserProfiles& profiles);

// ---- Link cache ----

struct LinkRecord {
  std::string name;    // ANSI, at most 135 bytes
  std::string target;  // ANSI, at most 259 bytes, at the record's start
  platform::BYTE blue = 0, green = 0, red = 0;  // the link's icon: one opaque colour
};

// A structured-storage file at a Windows path: "ICONS" an image list of one 32 x 32 icon per link,
// "LINKS" one record per link in the same order. E_INVALIDARG for a name or target too long.
platform::HRESULT WriteLinkCache(std::u16string_view path, const std::vector<LinkRecord>& links);

}  // namespace buttonapp
