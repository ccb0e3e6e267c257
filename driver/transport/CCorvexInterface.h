// The scanner engine's command object: one command block at a time over the USB device, in the new
// command set (12-byte vendor control requests) or the old one (10-byte blocks on bulk-out), with
// automatic sense after a check condition, driver error codes, and the typed commands of both sets.
// All commands of all command objects of the process run one after another under one lock.
#pragma once

#include "CScannerBase.h"
#include "CorvexRecords.h"
#include "WindowRecords.h"
#include "tt35sdk/LLDError.h"

class CCorvexInterface : public CScannerBase {
 public:
  using BOOL = platform::BOOL;
  using BYTE = platform::BYTE;
  using WORD = platform::WORD;
  using DWORD = platform::DWORD;

  CCorvexInterface();
  ~CCorvexInterface() override;

  BOOL SendCommandBlock(const BYTE* block, DWORD blockLength, BYTE* data, DWORD dataLength,
                        DWORD direction) override;
  // Attaches the device; with a stored inquiry record nothing is sent. TRUE when the engine is a scanner.
  virtual BOOL SetDevice(CDevice* device, const CorvexInq* storedInquiry, DWORD readinessTimeout);

  LLDError WaitForUnitReady();
  BOOL ReleaseScanUnit(BYTE mode);
  BOOL WriteNVMData(const CorvexNVMData& record);
  LLDError InterfaceToScannerError();

  // Image data, both sets. `endOfPage` in/out; `lastPage` may be null.
  BOOL ReadImageData(BYTE* buffer, DWORD requested, DWORD* received, BOOL* endOfPage, DWORD* valueA,
                     DWORD* valueB, DWORD* valueC, DWORD* transferred, BOOL* lastPage);

  // New command set.
  BOOL ReadNew(WORD dataType, BYTE* buffer, DWORD length);
  BOOL SendNew(WORD dataType, BYTE* buffer, DWORD length);
  BOOL InquiryNew(CorvexInq& record);
  BOOL RequestSenseNew(SenseData& record, BOOL collect);
  BOOL TestUnitReadyNew();
  BOOL MediaCheckNew(BYTE* status);
  BOOL GetDFDButtonNew(BYTE* status);
  BOOL ReserveUnitNew(BYTE mode);
  BOOL ReleaseUnitNew(BYTE mode);
  BOOL SetWindowNew(WindowDescription& window);
  BOOL ResetFWNew();
  BOOL ObjectPositionNew();
  BOOL SendIPNew(BYTE (&block)[68]);
  BOOL SendGammaTablesNew(const BYTE* red, const BYTE* green, const BYTE* blue, DWORD length);
  BOOL SendMatrixNew(const BYTE (&matrix)[18]);
  BOOL SendNVRAMNew(const CorvexNVMData& record);
  BOOL SendObjectPositionNew(BYTE position);
  BOOL SendLCDDisplayData(BYTE* block);  // byte 9 = the number of 1086-byte units that follow the header
  BOOL SendLCDSpecifyStringDataNew(BYTE (&block)[265]);
  BOOL SendResetDFDSelectionNew();
  BOOL SendTruncLenNew(BOOL head, DWORD length);
  BOOL SendControlIndividualUltrasonicSensorNew(const BYTE (&switches)[3]);
  BOOL ReadInputTrayAbility(BYTE (&record)[28]);
  BOOL SendTrayHeight(WORD height);
  BOOL SendPowerSavingTimeNew(WORD minutes);
  BOOL SendPowerOffTimeNew(WORD value);
  BOOL SendERPTimeNew(WORD value);
  BOOL ReadLampStatusNew(BYTE* status);
  BOOL ReadCalibrationFormatNew(CalibrationFormat& record);
  BOOL ReadNVRAMNew(CorvexNVMData& record);
  BOOL ReadDuplexTransferMode(BYTE (&record)[7]);
  BOOL ReadBackgroundRasterNew(BYTE* buffer, DWORD length);
  BOOL SendJPEGQuantizationTablesNew(const BYTE (&tables)[128]);
  BOOL SendLEDNumNew(BYTE value);
  BOOL SendFlashRAMNew(const BYTE* firmware, DWORD length);
  BOOL ReadButtonStatusNew(ButtonStatus& record);
  BOOL ReadLCDStringInfoHeaderNew(BYTE (&header)[20]);
  BOOL ReadLCDSpecifyStringDataAllNew(BYTE* buffer, WORD length);
  BOOL ReadCalibrationStepCountNew(DWORD* count);
  BOOL DoCalibrationStepNew();
  BOOL GetImprInquiry(BYTE (&record)[71]);
  BOOL GetImprInfoNew(BYTE (&record)[71]);
  BOOL GetImprNVMDataNew(BYTE (&record)[521]);
  BOOL SetImprParameterNew(const BYTE (&record)[39]);
  BOOL SetImprPageSettingNew(BYTE* record);  // bytes 3-6: the record's length, host order
  BOOL SetImprSeparateFontNew(BYTE* record);
  BOOL SetImprDigitFontNew(BYTE* record);
  BOOL SetImprPrintOutDataNew(BYTE* record);
  BOOL SetImprDateTimeNew(BYTE (&record)[14]);
  BOOL EnableImprinterNew();
  BOOL DisableImprinterNew();
  BOOL StartImprinterNew();
  BOOL StopImprinterNew();
  BOOL CleanImprinterNew();
  BOOL ReadImprInkRemainingNew(BYTE (&levels)[2]);

  // Old command set.
  BOOL TestUnitReady();
  BOOL ResetUnit();
  BOOL RequestSense(SenseData& record);
  BOOL MediaCheck(BYTE* status, BYTE checkType);
  BOOL Inquiry(CorvexInq& record);
  BOOL ReserveUnit(BYTE mode);
  BOOL ReleaseUnit(BYTE mode);
  BOOL Scan();
  BOOL SetWindow(WindowDescription& window);
  BOOL Read(BYTE dataType, WORD qualifier, BYTE* buffer, DWORD length);
  BOOL Send(BYTE dataType, WORD qualifier, BYTE* buffer, DWORD length);
  BOOL ObjectPosition();
  BOOL SendGammaTables(BYTE* red, BYTE* green, BYTE* blue, DWORD length);
  BOOL SendMatrix(BYTE (&matrix)[18]);  // leaves the matrix in engine order
  BOOL SendNVRAM(CorvexNVMData& record);  // converts the record in place
  BOOL SendFlashRAM(BYTE* firmware, DWORD length);
  BOOL SendTruncLen(BOOL head, DWORD length);
  BOOL LampControl(BOOL on);
  BOOL SendPowerSavingTime(WORD value);
  BOOL SendPowerOffTime(WORD value);
  BOOL SendLEDNum(BYTE (&value)[8]);
  BOOL ReadLampStatus(BYTE* status);
  BOOL ReadCalibrationFormat(CalibrationFormat& record);
  BOOL ReadNVRAM(CorvexNVMData& record);
  BOOL ReadBackgroundRaster(BYTE* buffer, DWORD length);
  BOOL ReadButtonStatus(ButtonStatus& record);
  BOOL SendJPEGQuantizationTables(BYTE (&tables)[128]);

  // The time-out of the next commands (ms), copied into the device before every command. It stays
  // set across calls: the driver sets it before a command and later commands rely on it.
  void SetTimeout(DWORD timeoutMs) { m_dwTimeout = timeoutMs; }
  DWORD Timeout() const { return m_dwTimeout; }

  // State the driver core reads and writes directly.
  SenseData m_SenseData{};           // sense of the latest check condition; target of the new set's polls
  CorvexInq m_Inquiry{};             // filled by SetDevice
  BYTE m_bLastStatus = 0;            // status byte of the last completed status phase
  LLDError m_dwLastError = 0;        // 0 when the last command succeeded
  BYTE m_bReentry = 0;               // set while a sense request is sent
  BYTE m_bCalibrationStep = 0;
  BYTE m_bTrayHeightMark = 0;
  BYTE m_bIndividualUltrasonicMark = 0;
  BYTE m_bDoubleFeedOptionMark = 0;
  BYTE m_bImprinterMark = 0;
  BYTE m_bWindowExtensionMark = 0;
  BYTE m_abCommand[12]{};            // the block in flight, zero-padded
  BYTE m_bOldSetFormat = 0;          // old set: 32-byte sense and 2-byte truncation length
  BYTE m_bNewCommandSet = 0;         // 1 = new command set
  BYTE m_abWindowOption[10]{};       // [0] no-feeder flag of the last window; [1..9] new inquiry bytes 103-111
  DWORD m_dwDataTransferred = 0;     // bytes the last command's data phase moved

 private:
  BOOL TypedSendNew(platform::LPCWSTR name, WORD dataType, BYTE* block, DWORD length);
  BOOL TypedReadNew(platform::LPCWSTR name, WORD dataType, BYTE* buffer, DWORD length);
  BOOL SendImprinterRecordNew(WORD dataType, BYTE* record);
  BOOL SendImprinterSwitchNew(platform::LPCWSTR name, WORD dataType, BYTE value);
  BOOL SendWordNew(platform::LPCWSTR name, WORD dataType, WORD value);
  BOOL StatusPageNew(BYTE page, BYTE length, BYTE* reply);
  BOOL NoDataCommandNew(BYTE opcode, BYTE mode);
  BOOL NoDataCommandOld(BYTE opcode, BYTE byte5);
  void LogInquiry(const CorvexInq& record);
  void LogSense(const SenseData& record);
  LLDError RecordPhaseFailure(platform::LPCWSTR line);
  void RecoverPipes(DWORD first, DWORD second);
  platform::LPCWSTR ExitText(BOOL result) const { return result ? u"TRUE" : u"FALSE"; }

 private:
  DWORD m_dwTimeout = 5000;
};

// Sets the engine command time-out for a block of commands and puts the one before it back.
class CEngineTimeoutScope {
 public:
  CEngineTimeoutScope(CCorvexInterface& engine, platform::DWORD timeoutMs)
      : m_engine(engine), m_dwSaved(engine.Timeout()) {
    engine.SetTimeout(timeoutMs);
  }
  ~CEngineTimeoutScope() { m_engine.SetTimeout(m_dwSaved); }
  CEngineTimeoutScope(const CEngineTimeoutScope&) = delete;
  CEngineTimeoutScope& operator=(const CEngineTimeoutScope&) = delete;

 private:
  CCorvexInterface& m_engine;
  platform::DWORD m_dwSaved;
};
