// One block of display data (a screen of the button application) written to the scanner's display.
#include <cstring>
#include <vector>

#include "CQSNCorvexLLD.h"
#include "tt35ld/DisplayScreenName.h"

using namespace platform;

namespace {

constexpr ULONGLONG kDisplayUnit = 1086;
constexpr std::size_t kDisplayHeader = 10;

}  // namespace

LLDError CQSNCorvexLLD::WriteToLCD(const void* inBuffer, ULONGLONG inSize, LPCWSTR screenName) {
  // The screen name "F<block>N<units>" says where the data goes and how much of it is sent.
  const std::optional<display_screen::Name> name = display_screen::Parse(screenName);
  if (!name) return LLDERR_NOT_IMPLEMENTED;
  // The block id is 4000 + F; an F beyond the display's screens would wrap onto another screen's id.
  // The engine takes N whole units; never send more than the caller gave.
  const std::int64_t units = name->units;
  if (!display_screen::IsDisplayBlock(name->block) || units < 1 || units > 255 || inBuffer == nullptr ||
      static_cast<ULONGLONG>(units) * kDisplayUnit > inSize)
    return LLDERR_INVALID_PARAMETER;

  const std::size_t payload = static_cast<std::size_t>(units) * kDisplayUnit;
  std::vector<BYTE> data(kDisplayHeader + payload, 0);
  const WORD id = static_cast<WORD>(4000 + name->block);
  data[7] = static_cast<BYTE>(id >> 8);
  data[8] = static_cast<BYTE>(id);
  data[9] = static_cast<BYTE>(units);
  std::memcpy(data.data() + kDisplayHeader, inBuffer, payload);
  m_CorvexScanner.SetTimeout(m_dwCommandTimeout);

  if (m_bNewCommandSet && m_CorvexScanner.SendLCDDisplayData(data.data())) return LLDERR_OK;
  Error(u"ResetScannerCounter failed because SendNVRAM failed");
  return m_CorvexScanner.m_dwLastError;
}
