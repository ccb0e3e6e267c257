/*
 * Derives the name of a global event from a device interface path and reports whether that event
 * is set, so readiness is known without opening the device.
 */
#include "ExportLayer.h"
#include "NamedObjectSecurity.h"
#include "common/SharedObjectOwner.h"
#include "platform/named.h"
#include "platform/sync.h"
#include "tt35sdk/ImageClassKey.h"

using namespace platform;

bool IsScannerOn(LPCWSTR devicePath) {
  if (devicePath == nullptr) return false;
  std::u16string upper(devicePath);
  // Raising the ASCII letters makes both searches below independent of the path's case.
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  std::size_t vid = upper.find(u"VID_");
  std::size_t marker = upper.find(kImageClassPathMarker);
  if (vid == std::u16string::npos || marker == std::u16string::npos || marker < vid) return false;
  std::u16string segment = upper.substr(vid, marker - vid);
  for (char16_t& c : segment)
    if (c == u'&') c = u'_';
  // A segment VID_1234&PID_5678 gives Global\QSN_VID_1234_PID_5678_ON.
  std::u16string name = u"Global\\QSN_" + segment + u"_ON";
  // An online event another account made says nothing of the scanner.
  HANDLE event = common::TakeSharedObject(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), u"online event", name,
                                          kDriverEventSource);
  if (event == nullptr) return false;
  // The zero time-out only polls; a failed wait also counts as not set.
  bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);
  return set;
}
