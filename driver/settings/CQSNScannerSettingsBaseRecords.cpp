// The framework level's record sets: table parsers and the accessors of the window being scanned.
#include <cstdint>

#include "CQSNScannerSettingsBase.h"
#include "GammaMatrixText.h"
#include "common/FuncTraceHolder.h"

using platform::BYTE;
using platform::LPCWSTR;
using platform::WORD;

namespace {

// Shortens a pointer to the 32 bits that the %X log formats take. On a 64-bit build the upper half
// is lost, so the value serves the log only.
unsigned int Low32(const void* p) { return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

bool CQSNScannerSettingsBase::ParseGamma(LPCWSTR text, BYTE* pbyData) {
  bool result = false;
  CFuncTraceHolder trace(m_logBase.Trace(u"ParseGamma"));
  if (trace) {
    // The trace gets the address of result and not its value, so the outcome has to be stored in
    // result before the return.
    trace->SetReturnBool(&result, u"pbyData = 0x%X", Low32(pbyData));
    trace->AddOutParams(u"*pbyData = %d ...", pbyData, FTP_BOOLEAN, nullptr);
  }
  // HasWideGammaTable is virtual: the derived scanner class decides which table width the text is
  // parsed for.
  result = ParseGammaTable(m_logBase, text, pbyData, HasWideGammaTable());
  return result;
}

bool CQSNScannerSettingsBase::ParseMatrix(LPCWSTR text, BYTE* pMatrix) {
  bool result = false;
  CFuncTraceHolder trace(m_logBase.Trace(u"ParseMatrix"));
  if (trace) {
    trace->SetReturnBool(&result, u"pMatrix = 0x%X", Low32(pMatrix));
    trace->AddOutParams(u"*pMatrix = %d ...", pMatrix, FTP_BOOLEAN, nullptr);
  }
  result = ParseColorMatrix(m_logBase, text, pMatrix);
  return result;
}

// Hands out addresses within the selected record set, not copies, so writing through them changes
// the settings. Each output is optional, and a null one is skipped.
void CQSNScannerSettingsBase::GetGammaTable(BYTE** ppbyRed, BYTE** ppbyGreen, BYTE** ppbyBlue, WORD* pwSize) {
  CFuncTraceHolder trace(m_logBase.Trace(u"GetGammaTable"));
  if (trace)
    trace->LogParams(u"ppbyRed = 0x%X, ppbyGreen = 0x%X, ppbyBlue = 0x%X, pwSize = 0x%X", Low32(ppbyRed),
                     Low32(ppbyGreen), Low32(ppbyBlue), Low32(pwSize));
  WindowRecordSet& set = m_Records[m_bSecondSelected ? 1 : 0];
  if (pwSize != nullptr) *pwSize = HasWideGammaTable() ? 512 : 256;
  if (ppbyRed != nullptr) *ppbyRed = set.Gamma;
  // The colour planes lie kGammaAreaSize apart whether 256 or 512 is reported, so a caller must
  // not work out the next plane from *pwSize.
  if (ppbyGreen != nullptr) *ppbyGreen = set.Gamma + kGammaAreaSize;
  if (ppbyBlue != nullptr) *ppbyBlue = set.Gamma + 2 * kGammaAreaSize;
}

ColorMatrix CQSNScannerSettingsBase::GetMartix() {
  CFuncTraceHolder trace(m_logBase.Trace(u"GetMartix"));
  ColorMatrix matrix;
  const WindowRecordSet& set = m_Records[m_bSecondSelected ? 1 : 0];
  static_assert(sizeof matrix.bytes == sizeof set.Matrix);
  // The matrix is returned by value, so it stays as it was when the records change later. The
  // assertion above keeps both arrays the same size for this loop.
  for (std::size_t i = 0; i < kMatrixSize; ++i) matrix.bytes[i] = set.Matrix[i];
  return matrix;
}

BYTE* CQSNScannerSettingsBase::GetWindowDescription() {
  CFuncTraceHolder trace(m_logBase.Trace(u"GetWindowDescription"));
  // Points into the selected record set: the caller must not free it, and has to ask again after
  // the selection changes.
  return m_Records[m_bSecondSelected ? 1 : 0].Descriptor;
}

std::u16string CQSNScannerSettingsBase::GetImageSourceID() { return m_Records[m_bSecondSelected ? 1 : 0].ID; }
