/*
 * Walks the present still-image interfaces by index and keeps the paths that match the wanted ids.
 * Set the ids before calling FindScanners; Paths then holds the result until the next search.
 */
#include "CScannerEnum.h"

#include "DeviceInfoList.h"
#include "DeviceInterfaceDetail.h"
#include "common/FormatC.h"

using namespace platform;

CScannerEnum::CScannerEnum() : CLogClient(u"Scanner Enumerator") {}

BOOL CScannerEnum::MatchesVidPid(const std::u16string& path) const {
  // The hex digits are lower case: 0x1E7A gives "vid_1e7a", which does not match a path spelled
  // "VID_1E7A".
  std::u16string vendor = FormatStringC(u"vid_%04x", m_dwVendorId);
  if (m_dwVendorId == 0xFFFF) return FALSE;
  if (m_dwProductId == 0xFFFF) return path.find(vendor) != std::u16string::npos;
  std::u16string product = FormatStringC(u"pid_%04x", m_dwProductId);
  return path.find(vendor) != std::u16string::npos && path.find(product) != std::u16string::npos;
}

BOOL CScannerEnum::FindScanners() {
  m_lstPaths.clear();
  BOOL found = FALSE;
  for (DWORD index = 0;; ++index) {
    std::u16string path;
    bool havePath = false;
    {
      // A fresh set for every index, destroyed before the path is looked at.
      DWORD listError = 0;
      DeviceInfoList set(&listError);
      if (listError == ERROR_SUCCESS) {
        DWORD detailError = 0;
        DeviceInterfaceDetail detail(set.Get(), index, &detailError);
        if (detailError == ERROR_SUCCESS && detail.DevicePath() != nullptr) {
          path = detail.DevicePath();
          havePath = true;
        }
      }
    }
    // The first index without a path ends the search, whether the set is exhausted or a call
    // failed; paths found so far are kept.
    if (!havePath) break;
    if (MatchesVidPid(path)) {
      Info(u"Device %s recognized, adding to list", path.c_str());
      m_lstPaths.push_back(path);
      found = TRUE;
    } else {
      Info(u"Device %s not recognized, skipping", path.c_str());
    }
  }
  Info(u"FindScanners Exit [%s]", found ? u"TRUE" : u"FALSE");
  return found;
}
