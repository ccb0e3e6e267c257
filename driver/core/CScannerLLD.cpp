/*
 * Fits the engine family's driver object to one model through constants set in the constructor and
 * a few wrapped calls. The constants must stand before opening, because the base open reads the
 * timeouts, the command-set flag and the name prefix. That open must succeed before the
 * process-wide g_CorvexInq is patched and the settings are rebuilt from it.
 */
#include "CScannerLLD.h"

#include "CTT35ScannerSettings.h"
#include "ModelIds.h"
#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"

using namespace platform;

CScannerLLD::CScannerLLD(std::u16string devicePath) : CQSNCorvexLLD(std::move(devicePath)) {
  SetFeatureLiteral(u"QSN TT35 LLD");
  m_strNamedObjectPrefix = u"Global\\TT35LLD_";
  m_strOldLLDStem = u"EEFcx1365FOPYYR";
  m_bNewCommandSet = true;
  m_dwCommandTimeout = 10000;
  m_dwLongCommandTimeout = 60000;
  m_dwTestUnitReadyTimeout = 10000;
  m_dwReadBlockSize = 0x40000;
  m_bDescriptorLengthFlag1 = 0;
  m_bDescriptorLengthFlag2 = 0;
  m_dwInterleavedTransfer = 1;
  m_dwReadPathFlagA = 0;
  m_dwReadPathFlagB = 1;
  m_dwLinesPerSide = 16;
  m_dwLineMultiple = 16;

  // Frees whatever settings object the base constructor left before the model's own takes its
  // place.
  delete m_pSettings;
  CTT35ScannerSettings* settings = new CTT35ScannerSettings();
  m_pSettings = settings;
  settings->SetIdentity(u"Zendrel Tolvin T35", u"Zendrel Incorporated", u"TT35", TT35_PRODUCT_ID, TT35_VENDOR_ID);
  settings->SetWindowGeometry(500, 200, 200);
  settings->SetDescriptorConstants(29, 127, 87, 24);
  settings->SetKeepPixelBoundWhenCompressed(true);
}

CScannerLLD::~CScannerLLD() = default;

LLDError CScannerLLD::OpenScanner() {
  LLDError result = CQSNCorvexLLD::OpenScanner();
  if (result != LLDERR_OK) return result;

  // 8-bit gamma entries, and the overscan width that replaces the ADF width.
  g_CorvexInq.ASICShadingTableType = 0x80;
  g_CorvexInq.Ext165 = 0x40;
  g_CorvexInq.Ext166 = 14;
  // The record sets were built from the unpatched copy: rebuild them so the first scan gets the
  // 8-bit tables and the overscan width.
  if (!m_pSettings->UpdateCurrent()) Error(u"OpenScanner failed to rebuild the current settings");

  // The answer is false in every case, so it is not tested.
  SetCXLLDPath();
  return LLDERR_OK;
}

LLDError CScannerLLD::GetScannerCfg(bool readEngine) {
  LLDError result = CQSNCorvexLLD::GetScannerCfg(readEngine);
  // A shared open stops here, because another process holds the scanner and its display must not
  // be written to.
  if (result != LLDERR_OK || !readEngine) return result;
  for (int i = 0; i < 3; ++i) {
    // A missing product sends the text "Not installed" to the display rather than being skipped.
    const std::u16string version = GetInstalledProductVersion(kCompanionUpgradeCodes[i]);
    SendLCDString(kCompanionStringIds[i], version.c_str());
  }
  return LLDERR_OK;
}

LLDError CScannerLLD::Read(BYTE* buffer, ULONGLONG* actualSize, BSTR* metadata, DWORD* boundary) {
  // Replaces, on each read, the 10000 that OpenScanner copied from the command timeout.
  m_dwReadTimeout = 60000;
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"CScannerLLD::Read"));
  if (trace) {
    trace->SetReturnDword(&result, u"pbyBufferOut = 0x%X, pstActualSizeOut = 0x%X, pstrMetaOut = 0x%X, pdwBoundary = 0x%X",
                          Low32(buffer), Low32(actualSize), Low32(metadata), Low32(boundary));
    trace->AddOutParams(u"*pbyBufferOut = %d", buffer, FTP_BYTE, u"*pstActualSizeOut = %d", actualSize, FTP_DWORD,
                        u"*pstrMetaOut = \r\n%s\r\n", metadata, FTP_LPCWSTR, u"*pdwBoundary = %d", boundary, FTP_DWORD,
                        nullptr);
  }
  return result = CQSNCorvexLLD::Read(buffer, actualSize, metadata, boundary);
}
