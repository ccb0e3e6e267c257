// The objects and places of the scan-button application: the named kernel objects it creates for
// the scanner's button presses and display refreshes, and the per-user registry keys of its
// profiles and link cache. The service only opens, signals and reads them.
#pragma once

#include <string>
#include <string_view>

namespace outside::buttonapp {

// The application's fixed identifier, without braces.
inline constexpr char16_t kApplicationId[] = u"8306BE62-6B6D-4A14-BCFD-E2F478E18911";

// Channel names of the two scan buttons.
inline constexpr char16_t kSimplexChannel[] = u"SIMPLEX:CHANNELID!0";
inline constexpr char16_t kDuplexChannel[] = u"DUPLEX:CHANNELID!1";

// "Global\{<id>}!<friendly name>!<item>"
inline std::u16string ObjectName(std::u16string_view friendlyName, std::u16string_view item) {
  std::u16string name = u"Global\\{";
  name += kApplicationId;
  name += u"}!";
  name += friendlyName;
  name += u'!';
  name += item;
  return name;
}

// Set for a long press.
inline std::u16string ConfigureEventName(std::u16string_view friendlyName) {
  return ObjectName(friendlyName, u"Configure");
}
// Drained, then released by the function number of a press.
inline std::u16string ChannelSemaphoreName(std::u16string_view friendlyName) {
  return ObjectName(friendlyName, u"CHANNELMUX");
}
// Set for every handed-over press of that button.
inline std::u16string ChannelEventName(std::u16string_view friendlyName, bool duplex) {
  return ObjectName(friendlyName, duplex ? kDuplexChannel : kSimplexChannel);
}
// Set by the application when its profiles changed and the display must be rendered again.
inline std::u16string DisplayUpdateEventName(std::u16string_view friendlyName) {
  std::u16string name = u"Global\\LCDProfilesUpdate ";
  name += friendlyName;
  return name;
}

// ---- Per-user keys under HKEY_USERS ----
inline std::u16string ApplicationKey(std::u16string_view sid) {
  std::u16string key(sid);
  key += u"\\Software\\Zendrel\\Unitap 4.0";
  return key;
}
// Up to kMaxEventProfiles subkeys, each with the values below.
inline std::u16string EventProfilesKey(std::u16string_view sid, std::u16string_view friendlyName) {
  std::u16string key = ApplicationKey(sid);
  key += u'\\';
  key += friendlyName;
  key += u"\\EventProfiles";
  return key;
}
inline std::u16string ScanProfileKey(std::u16string_view sid, std::u16string_view friendlyName,
                                     std::u16string_view scanConfig) {
  std::u16string key = ApplicationKey(sid);
  key += u'\\';
  key += friendlyName;
  key += u"\\ScanProfiles\\";
  key += scanConfig;
  return key;
}
// Holds kLinkCacheValue.
inline std::u16string LinkManagerKey(std::u16string_view sid) {
  std::u16string key = ApplicationKey(sid);
  key += u"\\LinkManager 4.0";
  return key;
}
// The user's regional settings (the system's own key), with kLocaleValue.
inline std::u16string InternationalKey(std::u16string_view sid) {
  std::u16string key(sid);
  key += u"\\Control Panel\\International";
  return key;
}

inline constexpr int kMaxEventProfiles = 9;

// Values of an event profile.
inline constexpr char16_t kProfileName[] = u"Name";            // REG_SZ
inline constexpr char16_t kProfileTransfer[] = u"Transfer";    // REG_DWORD, the output format
inline constexpr char16_t kProfileLink[] = u"Link";            // REG_SZ, the receiving application
inline constexpr char16_t kProfileScanConfig[] = u"ScanConfig";  // REG_SZ, a scan profile's subkey

// Values of a scan profile.
inline constexpr char16_t kScanDataType[] = u"DataType";       // REG_DWORD
inline constexpr char16_t kScanXResolution[] = u"Xresolution";  // REG_DWORD
inline constexpr char16_t kScanPageHeight[] = u"PageHeight";   // REG_DWORD, thousandths of an inch
inline constexpr char16_t kScanPageWidth[] = u"PageWidth";     // REG_DWORD, thousandths of an inch
inline constexpr char16_t kScanLucettaConfig[] = u"LucettaConfig";  // REG_SZ
inline constexpr char16_t kScanName[] = u"Name";               // REG_SZ

inline constexpr char16_t kLinkCacheValue[] = u"LinkCache";  // REG_SZ, the link cache file's path
inline constexpr char16_t kLocaleValue[] = u"Locale";        // REG_SZ, the locale id in hexadecimal

// The console user's SID as the application records it: HKLM (64-bit view) key and REG_SZ value.
inline constexpr char16_t kQsnKey[] = u"SOFTWARE\\Zendrel\\QSN";
inline constexpr char16_t kCurrentUserSidValue[] = u"CurrentUserSID";

// ---- Link cache file: structured storage ----
inline constexpr char16_t kIconsStream[] = u"ICONS";  // an image list, one icon per link
inline constexpr char16_t kLinksStream[] = u"LINKS";  // one record per link, in icon order
inline constexpr unsigned kLinkRecordSize = 396;
inline constexpr unsigned kLinkNameOffset = 260;  // a zero-terminated ANSI name
inline constexpr char kInternalLink[] = "UNITAP4_INTERNAL:STICLIENT";  // a link without an icon

}  // namespace outside::buttonapp
