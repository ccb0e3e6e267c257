// Reading the engine at open: inquiry, imprinter records, display strings and non-volatile data,
// the engine's time-outs brought into the hardware ranges, and the settings built from them.
#include <algorithm>
#include <cstring>

#include "CQSNCorvexLLD.h"
#include "CorvexProcessState.h"
#include "ProcessRecords.h"
#include "common/FuncTraceHolder.h"
#include "common/SystemQueries.h"

using namespace platform;

namespace {

// Up to `limit` bytes taken one character each, ending at a zero byte.
std::u16string EngineText(const char* bytes, std::size_t limit) {
  // The limit is tested before the byte is read, so a field that fills its array with no
  // terminator is never read past its end. Going through unsigned char stops sign extension: byte
  // 0xE9 becomes 0x00E9, not 0xFFE9 where char is signed.
  std::u16string text;
  for (std::size_t i = 0; i < limit && bytes[i] != '\0'; ++i)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
  return text;
}

// Both bounds are inclusive. With a range of 5 to 60, 90 becomes 60, 0 becomes 5 and 30 stays. A
// zero therefore survives only when the minimum is zero.
WORD Clamp(WORD value, const HardwareTimeoutRange& range) {
  if (value > range.wMaximum) return range.wMaximum;
  if (value < range.wMinimum) return range.wMinimum;
  return value;
}

}  // namespace

LLDError CQSNCorvexLLD::GetScannerCfg(bool readEngine) {
  LLDError result = LLDERR_OK;
  CFuncTraceHolder trace(Trace(u"GetScannerCfg"));
  // The trace holds the address of result, which is why the error exits below assign result as
  // they return.
  if (trace) trace->SetReturnDword(&result, u"bReadFromScanner = %d", readEngine ? 1 : 0);

  CorvexInq inquiry{};
  CorvexNVMData nvData{};
  BYTE imprInquiry[kImprInquirySize] = {};
  BYTE imprInfo[kImprInfoSize] = {};
  BYTE imprNVMData[kImprNVMDataSize] = {};

  // Without an engine read the process-wide copies are used as they stand, and no time-out is
  // adjusted.
  if (!readEngine) {
    inquiry = g_CorvexInq;
    nvData = g_CorvexNVMData;
  } else {
    m_CorvexScanner.SetTimeout(5 * m_dwShortCommandTimeout);
    const BOOL asked = m_bNewCommandSet ? m_CorvexScanner.InquiryNew(inquiry) : m_CorvexScanner.Inquiry(inquiry);
    // A failed inquiry is still accepted when the qualifier came back as 6; any other value ends
    // the open with the scanner's last error.
    if (!asked && inquiry.ProductQualifier != 6) {
      Error(u"GetScannerCfg failed because CorvexInq.ProductQualifier=%d", inquiry.ProductQualifier);
      return result = m_CorvexScanner.m_dwLastError;
    }

    if (m_CorvexScanner.m_bImprinterMark) {
      if (!m_bNewCommandSet || !m_CorvexScanner.GetImprInquiry(imprInquiry)) {
        Error(u"GetImprInquiry failed\n");
        return result = m_CorvexScanner.m_dwLastError;
      }
      if (!m_CorvexScanner.GetImprInfoNew(imprInfo)) {
        Error(u"GetImprInfo failed\n");
        return result = m_CorvexScanner.m_dwLastError;
      }
      if (!m_CorvexScanner.GetImprNVMDataNew(imprNVMData)) {
        Error(u"GetImprNVMData failed\n");
        return result = m_CorvexScanner.m_dwLastError;
      }
      // Unlike the reads above, a failure here does not end the method; the imprinter records are
      // just not handed to the settings.
      if (m_CorvexScanner.ReadImprInkRemainingNew(m_abInkRemaining))
        m_pSettings->InitImprInquiry(imprInquiry, imprInfo, imprNVMData);
    }

    CorvexProcessState& state = ProcessCorvexState();
    // The strings are read once per process: the flag is set only after a complete read, so a
    // failed attempt is repeated on the next call.
    if ((inquiry.Ext164 & 0x01) != 0 && m_bNewCommandSet && !state.displayStringsRead) {
      BYTE header[20] = {};
      if (!m_CorvexScanner.ReadLCDStringInfoHeaderNew(header)) {
        Error(u"ReadLCDStringInfoHeader failed\n");
        return result = m_CorvexScanner.m_dwLastError;
      }
      WORD count = 0;
      std::memcpy(&count, header + 8, sizeof count);
      // Each string takes 260 bytes after a 7-byte header, so a count of 3 gives 787.
      const WORD length = static_cast<WORD>(count * 260 + 7);
      // The 16-bit size can wrap below the 7-byte header the read converts: never allocate less.
      std::vector<BYTE> data(std::max<std::size_t>(length, 7), 0);
      if (!m_CorvexScanner.ReadLCDSpecifyStringDataAllNew(data.data(), length)) {
        Error(u"ReadLCDSpecifyStringDataAll failed\n");
        return result = m_CorvexScanner.m_dwLastError;
      }
      // The lock is taken only after the engine transfers are done, so it is not held during
      // device traffic.
      std::lock_guard<std::mutex> guard(state.lock);
      state.displayStrings = std::move(data);
      std::memcpy(&state.displayStringsId, header + 4, sizeof state.displayStringsId);
      state.displayStringsRead = true;
    }

    const BOOL read = m_bNewCommandSet ? m_CorvexScanner.ReadNVRAMNew(nvData) : m_CorvexScanner.ReadNVRAM(nvData);
    // nvData starts zeroed, so a non-zero BornDay after a failed call shows that data did arrive,
    // and it is used.
    if (!read && nvData.BornDay == 0) {
      Error(u"GetScannerCfg failed because CorvexNVMData.BornDay=%d", nvData.BornDay);
      return result = m_CorvexScanner.m_dwLastError;
    }

    const DWORD found = InitHardwareTimeouts();
    const HardwareTimeouts& ranges = ProcessHardwareTimeouts();
    // Sleep is settled first because the power-off and ERP steps compare against the resulting
    // PowerSavingTime. The local copy changes only if the engine took the new value, so the
    // settings built later match the engine.
    if (found & HWTO_SLEEP_FOUND) {
      const WORD target = Clamp(nvData.PowerSavingTime, ranges.sleep);
      if (target != nvData.PowerSavingTime && SendPowerSavingTime(target)) nvData.PowerSavingTime = target;
    }
    const bool powerOff = PowerOffTimeSupported(inquiry);
    const bool erp = ERPTimeSupported(inquiry);
    if (powerOff) {
      // Disabling takes precedence over the hardware range: zero is sent even if the range has a
      // higher minimum, and no found bit is needed.
      if (IsPowerOffDisabled()) {
        if (nvData.PowerOffTime != 0 && SendPowerOffTime(0)) nvData.PowerOffTime = 0;
      } else if (found & HWTO_POWER_OFF_FOUND) {
        WORD target = Clamp(nvData.PowerOffTime, ranges.powerOff);
        // A non-zero power-off time may not be shorter than sleep: with sleep at 15, a target of
        // 10 is raised to 15. Zero is left alone.
        if (target != 0 && (found & HWTO_SLEEP_FOUND) && target < nvData.PowerSavingTime)
          target = nvData.PowerSavingTime;
        if (target != nvData.PowerOffTime && SendPowerOffTime(target)) nvData.PowerOffTime = target;
      }
    }
    if (erp) {
      // ERP time follows the same rules as power-off time, with its own range and found bit.
      if (IsPowerOffDisabled()) {
        if (nvData.ERPTime != 0 && SendERPTime(0)) nvData.ERPTime = 0;
      } else if (found & HWTO_ERP_FOUND) {
        WORD target = Clamp(nvData.ERPTime, ranges.erp);
        if (target != 0 && (found & HWTO_SLEEP_FOUND) && target < nvData.PowerSavingTime)
          target = nvData.PowerSavingTime;
        if (target != nvData.ERPTime && SendERPTime(target)) nvData.ERPTime = target;
      }
    }
  }

  m_pSettings->SetCanUpdateFirmware(CanUpdateFirmware());
  // Init must come after the time-out steps, since it receives nvData with their corrections.
  if (!m_pSettings->Init(inquiry, nvData, m_strDSVersion.c_str(), m_strDriverVersion.c_str(), this)) {
    Error(u"GetScannerCfg failed because Init() failed");
    return result = LLDERR_UNEXPECTED;
  }
  m_pSettings->SetLineMultiples(m_dwLinesPerSide, m_dwLineMultiple, m_adwCompressedLineMultiples[0],
                                m_adwCompressedLineMultiples[1]);
  m_strSerialNumber = EngineText(nvData.SerialNumber, sizeof nvData.SerialNumber);
  m_strFirmwareVersion = EngineText(inquiry.ProductReversion, sizeof inquiry.ProductReversion);
  return result;
}
