// One block of display data (a screen of the button application) written to the scanner's display.
#include <cstring>
#include <vector>

#include "CQSNCorvexLLD.h"
#include "platform/text.h"

using namespace platform;

namespace {

constexpr ULONGLONG kDisplayUnit = 1086;
constexpr std::size_t kDisplayHeader = 10;

}  // namespace

LLDError CQSNCorvexLLD::WriteToLCD(const void* inBuffer, ULONGLONG inSize, LPCWSTR screenName) {
  // The screen name "F<block>N<units>" says where the data goes and how much of it is sent.
  if (screenName == nullptr) return LLDERR_NOT_IMPLEMENTED;
  int block = 0;
  int units = 1;
  if (platform::swscanf(screenName, u"F%dN%d", &block, &units) < 1) return LLDERR_NOT_IMPLEMENTED;
  // The engine takes N whole units; never send more than the caller gave.
  if (units < 1 || units > 255 || inBuffer == nullptr || static_cast<ULONGLONG>(units) * kDisplayUnit > inSize)
    return LLDERR_INVALID_PARAMETER;

  const std::size_t payload = static_cast<std::size_t>(units) * kDisplayUnit;
  std::vector<BYTE> data(kDisplayHeader + payload, 0);
  const WORD id = static_cast<WORD>(4000 + block);
  data[7] = static_cast<BYTE>(id >> 8);
  data[8] = static_cast<BYTE>(id);
  data[9] = static_cast<BYTE>(units);
  std::memcpy(data.data() + kDisplayHeader, inBuffer, payload);
  m_CorvexScanner.m_dwTimeout = m_dwCommandTimeout;

  if (m_bNewCommandSet && m_CorvexScanner.SendLCDDisplayData(data.data())) return LLDERR_OK;
  Error(u"ResetScannerCounter failed because SendNVRAM failed");
  return m_CorvexScanner.m_dwLastError;
}
