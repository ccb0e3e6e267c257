// The model's forms of the image read, the background raster and the quantisation tables.
#include <cstring>
#include <vector>

#include "CScannerLLD.h"

using namespace platform;

namespace {

constexpr std::size_t kCropDeskew = 87;  // descriptor offset; nonzero: automatic size

// The model's fixed tables for the highest qualities, row order.
constexpr BYTE kFixedLuminance[64] = {
    4,  4,  4,  4,  5,  9,  11, 13, 4,  4,  4,  4,  6,  13, 13, 12, 4,  4,  4,  5,  9,  12,
    15, 12, 4,  4,  5,  6,  11, 19, 17, 14, 4,  5,  8,  12, 15, 24, 22, 17, 5,  8,  12, 14,
    18, 23, 25, 20, 11, 14, 17, 19, 22, 26, 26, 22, 16, 20, 21, 21, 24, 22, 22, 21};
constexpr BYTE kFixedChrominance[64] = {
    4,  4,  5,  10, 21, 21, 21, 21, 4,  5,  6,  14, 21, 21, 21, 21, 5,  6,  12, 21, 21, 21,
    21, 21, 10, 14, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21};

}  // namespace

bool CScannerLLD::ReadImageData(BYTE* buffer, DWORD length, DWORD* received, BOOL* endOfPage, DWORD* width,
                                DWORD* engineLength, DWORD* third, DWORD* transferred, BOOL* sideSwitch) {
  const BYTE* descriptor = m_pSettings->GetWindowDescription();
  WindowDescription w{};
  // The settings supply the descriptor without its header, so it is copied in behind
  // kWindowHeaderSize and the header bytes stay zero.
  std::memcpy(reinterpret_cast<BYTE*>(&w) + corvex::kWindowHeaderSize, descriptor, kWindowDescriptorSize);
  // The last test also protects the division below from a line width of zero.
  if (w.ImageComp < 2 && w.CompressType == 0 && descriptor[kCropDeskew] == 0 && m_dwBytesPerLine != 0) {
    const DWORD unit = 16 * m_dwBytesPerLine;
    // With 200 bytes per line the unit is 3200, so a length of 10000 becomes 9600. A length of
    // 3000 gives 0 and is left as it is, since a request for nothing would make no progress.
    const DWORD cut = length / unit * unit;
    if (cut != 0) length = cut;
  }
  return CQSNCorvexLLD::ReadImageData(buffer, length, received, endOfPage, width, engineLength, third, transferred,
                                      sideSwitch);
}

bool CScannerLLD::ReadBackgroundRaster(BYTE* buffer, DWORD length) {
  WindowDescription w{};
  std::memcpy(reinterpret_cast<BYTE*>(&w) + corvex::kWindowHeaderSize, m_pSettings->GetWindowDescription(),
              kWindowDescriptorSize);
  const BYTE sides = w.SetCapEx1;
  const bool both = (sides & 0x10) != 0;
  const bool backOnly = (sides & 0x08) != 0;
  // For both sides a length of 8000 makes two transfers of 4000, the second at offset 4000. For
  // one side each transfer has the full length.
  const DWORD transfer = both ? length / 2 : length;
  auto read = [&](BYTE* target) {
    return (m_bNewCommandSet ? m_CorvexScanner.ReadBackgroundRasterNew(target, transfer)
                             : m_CorvexScanner.ReadBackgroundRaster(target, transfer)) != FALSE;
  };
  std::vector<BYTE> scratch;
  // Two transfers are read even when one side is wanted, and the unwanted one lands here. With
  // 0x08 set that is the first transfer, otherwise the second.
  if (!(both && !backOnly)) scratch.assign(transfer, 0);
  BYTE* first = backOnly ? scratch.data() : buffer;
  BYTE* second = backOnly ? buffer : both ? buffer + transfer : scratch.data();
  if (!read(first)) return false;
  return read(second);
}

// Up to 26 the scale only selects the fixed tables and does not change them, so 1 and 26 give the
// same result. A non-null `table` must hold 128 bytes: luminance first, chrominance from offset
// 64.
bool CScannerLLD::ChrominanceQuantizationTable(DWORD scale, BYTE* table) {
  if (scale > 26) return CQSNCorvexLLD::ChrominanceQuantizationTable(scale, table);
  BYTE tables[128];
  std::memcpy(tables, kFixedLuminance, 64);
  std::memcpy(tables + 64, kFixedChrominance, 64);
  if (table != nullptr) std::memcpy(table, tables, sizeof tables);
  return (m_bNewCommandSet ? m_CorvexScanner.SendJPEGQuantizationTablesNew(tables)
                           : m_CorvexScanner.SendJPEGQuantizationTables(tables)) != FALSE;
}
