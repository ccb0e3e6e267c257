// The JPEG quantisation tables of a scan: the example tables of the JPEG standard scaled by the
// quality, sent to the engine and kept for the header the driver writes; and the gamma tables.
#include <algorithm>
#include <cstring>

#include "CQSNCorvexLLD.h"
#include "CorvexReadPathState.h"

using namespace platform;

namespace {

// Luminance and chrominance example tables, row order.
constexpr BYTE kBaseLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64,  78,  87,  103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr BYTE kBaseChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Seeds the state with the unscaled tables, the same values a scale of 100 gives, so the table
// getters have valid entries before any scaling.
CorvexReadPathState MakeInitialState() {
  CorvexReadPathState state;
  std::memcpy(state.luminance, kBaseLuminance, sizeof kBaseLuminance);
  std::memcpy(state.chrominance, kBaseChrominance, sizeof kBaseChrominance);
  return state;
}

// Works in percent and rounds to nearest: scale 50 with entry 11 gives (550 + 50) / 100 = 6. The
// 64-bit product cannot overflow for any DWORD scale.
BYTE Scaled(DWORD scale, BYTE entry) {
  const unsigned long long value = (static_cast<unsigned long long>(scale) * entry + 50) / 100;
  // A quantiser of 0 is invalid in JPEG, so scale 0 yields 1; scale 300 with entry 99 gives 297,
  // held to 255.
  return static_cast<BYTE>(std::clamp<unsigned long long>(value, 1, 255));
}

}  // namespace

// One state for the whole process, built on the first call; every driver object shares it.
CorvexReadPathState& ProcessReadPathState() {
  static CorvexReadPathState state = MakeInitialState();
  return state;
}

// Handles both tables despite its name: luminance in bytes 0 to 63, chrominance in 64 to 127.
bool CQSNCorvexLLD::ChrominanceQuantizationTable(DWORD scale, BYTE* table) {
  BYTE tables[128];
  for (int i = 0; i < 64; ++i) {
    tables[i] = Scaled(scale, kBaseLuminance[i]);
    tables[64 + i] = Scaled(scale, kBaseChrominance[i]);
  }
  // A non-null table needs room for 128 bytes, and is filled even when the send then fails.
  if (table != nullptr) std::memcpy(table, tables, sizeof tables);
  return (m_bNewCommandSet ? m_CorvexScanner.SendJPEGQuantizationTablesNew(tables)
                           : m_CorvexScanner.SendJPEGQuantizationTables(tables)) != FALSE;
}

// Hands out a pointer into the shared state, not a copy, so later changes show through it.
LLDError CQSNCorvexLLD::GetLuminanceQuantTable(const BYTE** table) {
  *table = ProcessReadPathState().luminance;
  return LLDERR_OK;
}

LLDError CQSNCorvexLLD::GetChrominanceQuantTable(const BYTE** table) {
  *table = ProcessReadPathState().chrominance;
  return LLDERR_OK;
}

void CQSNCorvexLLD::GetGammaTables(BYTE** red, BYTE** green, BYTE** blue, WORD* size) {
  m_pSettings->GetGammaTable(red, green, blue, size);
}
