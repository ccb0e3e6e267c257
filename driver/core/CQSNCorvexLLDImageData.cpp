// The engine family's image and background reads through the command set in use.
#include "CQSNCorvexLLD.h"

using namespace platform;

// Forwards image and background reads to the engine interface and turns its BOOL into bool; an
// image read also clears m_dwReadStatus first and sets the wakeup event afterwards, even when it
// failed.
bool CQSNCorvexLLD::ReadImageData(BYTE* buffer, DWORD length, DWORD* received, BOOL* endOfPage, DWORD* width,
                                  DWORD* engineLength, DWORD* valueC, DWORD* transferred, BOOL* sideSwitch) {
  m_dwReadStatus = 0;
  const BOOL result = m_CorvexScanner.ReadImageData(buffer, length, received, endOfPage, width, engineLength, valueC,
                                                    transferred, sideSwitch);
  if (m_hWakeupEvent != nullptr) SetEvent(m_hWakeupEvent);
  return result != FALSE;
}

bool CQSNCorvexLLD::ReadBackgroundRaster(BYTE* buffer, DWORD length) {
  // Only this read chooses by command set; the image read uses one call for both.
  return (m_bNewCommandSet ? m_CorvexScanner.ReadBackgroundRasterNew(buffer, length)
                           : m_CorvexScanner.ReadBackgroundRaster(buffer, length)) != FALSE;
}
