// Finds the interface paths of the present scanners of one vendor and product among the
// still-image device interfaces.
#pragma once

#include <list>
#include <string>

#include "common/LogClient.h"

class CScannerEnum : public CLogClient {
 public:
  CScannerEnum();

  // Fills the recognised paths (emptied first); TRUE when at least one was recognised.
  platform::BOOL FindScanners();
  // TRUE when the path carries "vid_%04x" of the wanted vendor and, unless the wanted product is
  // 0xFFFF, "pid_%04x" of the wanted product (case-sensitive). Vendor 0xFFFF never matches.
  platform::BOOL MatchesVidPid(const std::u16string& path) const;

  void SetVendorId(platform::DWORD id) { m_dwVendorId = id; }
  void SetProductId(platform::DWORD id) { m_dwProductId = id; }
  const std::list<std::u16string>& Paths() const { return m_lstPaths; }

 private:

  std::list<std::u16string> m_lstPaths;
  platform::DWORD m_dwVendorId = 0;
  platform::DWORD m_dwProductId = 0;
};
