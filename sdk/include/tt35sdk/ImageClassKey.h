// Where the installed scanners are found: the Image-class key under HKLM, one subkey per scanner
// instance ("0001", ...) with its SymbolicName, FriendlyName and HAL_MODEL values, as the install step
// writes them. Whatever stands in for the install step (a test's machine root) writes them here. The
// class is the still-image interface class the platform names (GUID_DEVINTERFACE_IMAGE).
#pragma once

#include <string>
#include <string_view>

#define TT35_IMAGE_CLASS u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"

inline constexpr char16_t kImageClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" TT35_IMAGE_CLASS;

// The class as it ends a still-image interface path ("\\?\usb#vid_V&pid_P#SERIAL#{class}"), in
// capitals: callers search a path turned to capitals for it.
inline constexpr char16_t kImageClassPathMarker[] = u"#" TT35_IMAGE_CLASS;

#undef TT35_IMAGE_CLASS

// The key of one scanner instance under the class key.
inline std::u16string ImageDeviceKey(std::u16string_view instance) {
  std::u16string key = kImageClassKey;
  key += u'\\';
  key += instance;
  return key;
}
