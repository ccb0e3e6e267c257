// The engine-family driver object: the USB device, the engine command object and the settings
// object of one opened scanner, and the scanner's life of open, lock, work, unlock and close.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "CCorvexInterface.h"
#include "CImageMetadata.h"
#include "CQSNBaseLLD.h"
#include "CScannerSettings_CX.h"
#include "CUSBDevice.h"
#include "tt35sdk/LLDReadBoundary.h"

class CQSNCorvexLLD : public CQSNBaseLLD, public IScannerSettingsParent {
 public:
  explicit CQSNCorvexLLD(std::u16string devicePath);
  ~CQSNCorvexLLD() override;

  LLDError DoControlCode(DWORD controlCode, LPCWSTR inText, BSTR* textResult, void* inBuffer,
                         ULONGLONG inSize, void* outBuffer, ULONGLONG* outSize) override;
  std::u16string GetLastErrorString(LLDError code) override;

  // Session.
  virtual DWORD GetStatus();
  virtual LLDError LockScanner(const void* inBuffer, ULONGLONG inSize);
  virtual LLDError UnlockScanner();
  LLDError OpenScanner() override;
  void CloseScanner() override;
  void ReturnUnitToIdle();
  virtual LLDError ResetCurrentSettings(BSTR* textResult);
  virtual LLDError ResetHardware();
  virtual LLDError CancelOperation();
  virtual LLDError SessionStateChanged(const void* inBuffer, ULONGLONG inSize);
  // The two reserved words of this engine family.
  virtual LLDError Reserved27(LPCWSTR inText, DWORD value);
  virtual LLDError Reserved25(const void* inBuffer, LPCWSTR inText);
  virtual LLDError GetScannerCfg(bool readEngine);
  virtual LLDError SendLCDString(WORD stringId, LPCWSTR text);

  // Information and settings.
  virtual LLDError GetScannerInfoString(BSTR* textResult);
  virtual LLDError GetScannerSupportedString(BSTR* textResult);
  virtual LLDError GetScannerCurrentString(BSTR* textResult);
  virtual LLDError SetScannerCurrentString(LPCWSTR settings);
  virtual LLDError ResetScannerCounter(const void* inBuffer, ULONGLONG inSize, LPCWSTR counterPath);
  // Buttons, sensors and indicators, each named by an XPath into the supported settings.
  virtual LLDError PollButtons(BSTR* textResult);
  virtual LLDError PollButton(DWORD* state, LPCWSTR buttonPath);
  virtual LLDError PollSensor(DWORD* state, LPCWSTR sensorPath);
  virtual LLDError GetIndicator(void* outBuffer, ULONGLONG* outSize, LPCWSTR indicatorPath);
  virtual LLDError SetIndicator(const void* inBuffer, ULONGLONG inSize, LPCWSTR indicatorPath);
  virtual LLDError MediaCheck(BYTE* status, BYTE checkType);
  // Paper path, tray and display.
  virtual LLDError ExecControl(const void* inBuffer, ULONGLONG inSize, LPCWSTR controlPath);
  virtual LLDError SetTrayHeight(WORD height);
  virtual LLDError WriteToLCD(const void* inBuffer, ULONGLONG inSize, LPCWSTR screenName);

  // Scan preparation and the image read path.
  LLDError Read(BYTE* buffer, ULONGLONG* actualSize, BSTR* metadata, DWORD* boundary) override;
  virtual LLDError PrepareScan(BYTE& media);
  virtual LLDError ReadBackground(BYTE* buffer, DWORD size);
  virtual LLDError FillWithBackground(BYTE* buffer, DWORD length);
  // `table` receives 128 bytes: luminance, then chrominance, each in row order.
  virtual bool ChrominanceQuantizationTable(DWORD scale, BYTE* table);
  virtual LLDError GetLuminanceQuantTable(const BYTE** table);
  virtual LLDError GetChrominanceQuantTable(const BYTE** table);
  virtual void GetGammaTables(BYTE** red, BYTE** green, BYTE** blue, WORD* size);
  // One image read: bytes received, end of page, side switch (last chunk of a side's part), and
  // the engine's width, length and its value C; `transferred` is the command's data count.
  virtual bool ReadImageData(BYTE* buffer, DWORD length, DWORD* received, platform::BOOL* endOfPage, DWORD* width,
                             DWORD* engineLength, DWORD* valueC, DWORD* transferred, platform::BOOL* sideSwitch);
  virtual bool ReadBackgroundRaster(BYTE* buffer, DWORD length);
  const std::vector<BYTE>& GetBackgroundRaster() const { return m_abBackgroundRaster; }

  // Calibration, firmware and the imprinter set-up.
  virtual LLDError StartCalibration(BSTR* textResult);
  virtual LLDError GetCalibrationStatus(const void* inBuffer, void* statusOut, ULONGLONG outBufferSize,
                                        BSTR* textResult);
  static DWORD CalibrationThreadProc(void* driverObject);
  virtual DWORD CalibrationThread();
  virtual bool IsCalibrated();
  virtual bool IsCalibrationFinished();
  virtual LLDError WriteFirmware(const void* buffer, ULONGLONG size, LPCWSTR description);
  virtual LLDError WriteDefaultFirmware();
  virtual bool CheckFirmwareBufferIDs(const BYTE* master, DWORD masterSize, const BYTE* slave, DWORD slaveSize);
  virtual LLDError ComputeFirmwareChecksum(const BYTE* image, DWORD size, BYTE* summary, DWORD* capacity);
  virtual LLDError SendFirmwareBuffers(const BYTE* master, DWORD masterSize, const BYTE* slave, DWORD slaveSize);
  virtual void SetupImprinter();
  // kind 0 digits, 1 print text, 2 separators (one width per character); `bitmap` holds
  // `bitmapSize` bytes, two per row, zero past the rendered rows.
  virtual void RenderImprinterText(int kind, platform::LONG rotation, BYTE style, BYTE* bitmap, DWORD bitmapSize,
                                   std::vector<WORD>& widths, DWORD* length, const std::u16string& text,
                                   bool* multiByte, bool fixedPitch);

  // The event shared with older drivers of the engine family.
  virtual bool LoadOldLLDSyncObject();
  virtual bool UnLoadOldLLDSyncObject();
  virtual bool UnlockOldLLDSyncObject();
  virtual bool LockOldLLDSyncObject(DWORD timeoutMs);

  // Engine wrappers for the other operations.
  virtual bool SendPowerSavingTime(WORD minutes);
  virtual bool SendPowerOffTime(WORD minutes);
  virtual bool SendERPTime(WORD minutes);
  virtual bool SupportsPowerOffTime();
  virtual bool SupportsTrayHeight();
  virtual bool SupportsERPTime();
  virtual bool CanUpdateFirmware();
  // The rules of the two support queries, for any inquiry record.
  static bool PowerOffTimeSupported(const CorvexInq& inquiry);
  static bool ERPTimeSupported(const CorvexInq& inquiry);

  // IScannerSettingsParent.
  using CQSNBaseLLD::GetXMLfromResources;
  bool GetXMLfromResources(platform::BStr& xml, WORD resourceId) override;
  HardwareTimeoutRange GetSleepTimeRange() override;
  HardwareTimeoutRange GetPowerOffTimeRange() override;
  HardwareTimeoutRange GetERPTimeRange() override;
  DWORD FindImprinter(BYTE& present) override;
  void EmptySlot(MSXML6StoreBSTR& store) override;

  CScannerSettings_CX* GetSettingsObject() const { return m_pSettings; }
  DWORD GetPageNumber() const { return m_dwPageNumber; }
  bool IsUSBDeviceOpen() const { return m_ScannerDevice.IsOpen() != FALSE; }

 protected:
  // The read path's job state after a lock or a cancel: no job.
  virtual void ResetJobState();
  // The letters and digits of the device path.
  std::u16string PathLettersAndDigits() const;
  // The steps before an operation on an item of the supported settings: a new copy of the
  // description loaded into the store and the item selected, each failure logged in the
  // operation's name.
  enum class ItemStep { kSelected, kNoCopy, kLoadFailed, kNotFound };
  ItemStep SelectSupportedItem(MSXML6StoreBSTR& store, const char16_t* operation, LPCWSTR itemPath);
  // Ends the job reservation that a scan left (mode 2) and stops an imprinter it started.
  void ReleasePaper();

  CUSBDevice m_ScannerDevice;
  CCorvexInterface m_CorvexScanner;
  CScannerSettings_CX* m_pSettings = nullptr;

  bool m_bNewCommandSet = false;
  // The two flags that choose the length of the window descriptor sent with the window.
  BYTE m_bDescriptorLengthFlag1 = 0;
  BYTE m_bDescriptorLengthFlag2 = 0;
  DWORD m_dwButtonThreadStartWait = 1000;
  DWORD m_dwButtonThreadStopWait = 1000;
  DWORD m_dwShortCommandTimeout = 500;
  DWORD m_dwLongCommandTimeout = 10000;
  DWORD m_dwTestUnitReadyTimeout = 0;  // 0: no test at open
  DWORD m_dwReadTimeout = 5000;

  std::u16string m_strOldLLDStem;
  platform::HANDLE m_hOldLLDEvent = nullptr;
  platform::HANDLE m_hButtonThreadEvent = nullptr;

  // Marks of the scan in progress.
  bool m_bUnitReserved = false;
  bool m_bFeeding = false;
  bool m_bDFDSelection = false;
  bool m_bImprinterRunning = false;
  // The double-feed button the engine reported and no poll has reported yet (1 ignore, 2 retry,
  // 3 stop); cleared at the start of every Read.
  BYTE m_bDFDButtonState = 0;

  // Metadata counters; the page number is also set by its command word.
  DWORD m_dwPageNumber = 1;
  DWORD m_dwImageNumber = 1;
  // The read path's last boundary code.
  DWORD m_dwLastBoundary = LLD_BOUNDARY_JOB_ENDED;
  DWORD m_dwReadStatus = 0;

  // Read-path constants the model sets.
  DWORD m_dwInterleavedTransfer = 0;
  DWORD m_dwReadPathFlagA = 0;  // side flag A of the duplex transfer mode
  DWORD m_dwReadPathFlagB = 0;  // keep short blocks: a buffer below the side's last block answers 77
  DWORD m_dwLinesPerSide = 1;
  DWORD m_dwLineMultiple = 1;
  DWORD m_adwCompressedLineMultiples[2] = {8, 8};

  platform::HANDLE m_hCalibrationThread = nullptr;
  platform::HANDLE m_hCalibrationEvent = nullptr;
  // Waits for the calibration thread as the destructor does (then terminates it) and closes it.
  void EndCalibrationThread();
  // Written by the calibration thread while the caller's thread reads them.
  std::atomic<DWORD> m_dwCalibrationStatus{0};
  std::atomic<BYTE> m_byCalibrationProgress{0};
  std::atomic<LLDError> m_dwCalibrationError{0};
  std::atomic<bool> m_bCalibrationStepDone{false};
  std::atomic<bool> m_bCalibrationStepsFinished{false};
  // Shown while calibrating; empty in this driver.
  std::u16string m_strMaintenanceText;

  BYTE m_abInkRemaining[2] = {};

  // Scan preparation and read path (one scanning object per process; the process-wide part is in
  // CorvexReadPathState).
  struct ReadSide {
    DWORD lines = 0;
    ULONGLONG bytes = 0;
    DWORD reads = 0;
    BYTE restart = 0;
    DWORD engineLengthTotal = 0;
    DWORD jpegBlockCount = 0;
  };
  // One call of the read path, as its steps in their order: each takes the values it reads and
  // returns the one it makes (CorvexReadValues.h); a step that may end the call returns its
  // outcome, empty when the call goes on; failures throw their LLDError.
  struct ReadCall;
  struct PageWindow;
  struct BlockPlan;
  struct EngineRequest;
  struct EngineChunk;
  struct BlockEnd;
  struct SheetHold;
  struct ReadOutcome;
  ReadOutcome ReadBlock(const ReadCall& call);
  ReadOutcome ReadSteps(const ReadCall& call, SheetHold& hold);
  ReadOutcome ReadEngineBlock(const ReadCall& call, const PageWindow& page, const BlockPlan& plan, SheetHold& hold);
  void EndFailedRead(const ReadCall& call, LLDError code, const SheetHold& hold);
  std::optional<ReadOutcome> RefuseBeforeJob(const ReadCall& call);
  void StartJob();
  PageWindow TakeWindow();
  std::optional<ReadOutcome> StartPage(const ReadCall& call, const PageWindow& page, DWORD endedAt);
  std::optional<ReadOutcome> ResumeAfterDoubleFeed(const ReadCall& call, const PageWindow& page);
  // True when the image's first block is the JPEG header the driver writes.
  bool StartImage(const PageWindow& page, DWORD endedAt);
  ReadOutcome HandOutJpegHeader(const ReadCall& call, const PageWindow& page);
  // Empty when the buffer is below the side's last block.
  std::optional<BlockPlan> PlanBlock(const ReadCall& call, const PageWindow& page);
  ReadOutcome PadBlock(const ReadCall& call, const PageWindow& page, const BlockPlan& plan);
  // Empty when the buffer is below an engine-framed image's first block.
  std::optional<EngineRequest> PrepareEngineRead(const PageWindow& page, const BlockPlan& plan);
  EngineChunk ReadChunk(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                        const EngineRequest& request);
  EngineChunk ReadEngineData(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                             const EngineRequest& request);
  void ReadAutoSizeStart(const ReadCall& call, const PageWindow& page, const BlockPlan& plan, EngineChunk& chunk);
  void TakeReadCondition(const PageWindow& page, EngineChunk& chunk);
  void TrimBlock(const ReadCall& call, const PageWindow& page, const BlockPlan& plan, const EngineRequest& request,
                 EngineChunk& chunk);
  // True when the block ends its side.
  bool CountBlock(const PageWindow& page, const BlockPlan& plan, const EngineChunk& chunk);
  BlockEnd EndSide(const ReadCall& call, const PageWindow& page, const BlockPlan& plan, const EngineChunk& chunk,
                   bool endsSide);
  // The boundary of a page end: the page ended, or the job.
  DWORD EndPage(const PageWindow& page, SheetHold& hold);
  void ReleasePage(const PageWindow& page, bool released);
  enum class NextPage { kPrepared, kWaiting, kJobEnded };
  NextPage PrepareNextPage(const PageWindow& page);
  bool FeederEmpty();
  void SelectLaterPagesRecordSet();
  bool PadsRestOfSide(const PageWindow& page, const BlockPlan& plan, const EngineChunk& chunk, const BlockEnd& end,
                      bool released);
  BlockEnd StartPadding(BlockEnd end);
  ReadOutcome PadInsteadOfEmptyBlock(const ReadCall& call, const PageWindow& page, const BlockPlan& plan);
  ReadOutcome HandOutBlock(const ReadCall& call, const PageWindow& page, const BlockPlan& plan,
                           const EngineChunk& chunk, const BlockEnd& end);
  [[noreturn]] void FailRead(LLDError code, LPCWSTR text);
  void ResetReadJob();
  LLDError FirstBlockRefusal(DWORD callerSize);
  void FillScanWindow();
  // The steps of PrepareScan in their order, each one member that answers whether the preparation
  // goes on; one that stops leaves its result in the preparation.
  LLDError PrepareScanSteps(BYTE& media, DWORD pendingDoubleFeed);
  struct ScanPreparation;
  enum class PrepareStep { kNext, kStop };
  PrepareStep ClearJobMarks(ScanPreparation& prep);
  PrepareStep FillWindowList(ScanPreparation& prep);
  PrepareStep WaitUntilReady(ScanPreparation& prep);
  PrepareStep CheckPaper(ScanPreparation& prep);
  PrepareStep CheckLamp(ScanPreparation& prep);
  PrepareStep ReserveJob(ScanPreparation& prep);
  PrepareStep SelectWindowRecord(ScanPreparation& prep);
  PrepareStep RestartJobOnWindowChange(ScanPreparation& prep);
  PrepareStep ReadBackgroundIfChanged(ScanPreparation& prep);
  PrepareStep AdjustWindowForJob(ScanPreparation& prep);
  PrepareStep SendWindow(ScanPreparation& prep);
  PrepareStep ReadTransferMode(ScanPreparation& prep);
  PrepareStep CheckCalibrationFormat(ScanPreparation& prep);
  PrepareStep SendColourMatrix(ScanPreparation& prep);
  PrepareStep SendTablesAndMargins(ScanPreparation& prep);
  PrepareStep ReadBackgroundWithScan(ScanPreparation& prep);
  PrepareStep StartScan(ScanPreparation& prep);
  // A failed step: `text` logged, `code` (or the command's last error) the result.
  PrepareStep StopPreparation(ScanPreparation& prep, LLDError code, LPCWSTR text);
  PrepareStep StopPreparationLast(ScanPreparation& prep, LPCWSTR text);
  PrepareStep NewBackgroundBuffer(ScanPreparation& prep, DWORD size);
  bool ResendsWindow(const ScanPreparation& prep) const;
  void StopStartedImprinter();
  bool ReleaseUnitBySet(BYTE mode);
  bool GenerateBlockMetadata(const WindowDescription& window, DWORD lines, ULONGLONG bytes, bool endOfImage,
                             BSTR* metadata, DWORD engineWidth, DWORD engineLength, DWORD valueC, bool blank,
                             DWORD jpegBlockCount);
  WindowDescription CurrentWindow();

  WindowDescription m_ScanWindow{};  // the SET WINDOW parameter list
  DWORD m_dwReserveTimeout = 500;
  DWORD m_dwPendingDoubleFeed = 0;
  bool m_bEndSideAfterRelease = false;  // a double feed released the page: the current side ends unread
  DWORD m_dwSheetCounter = 0;
  bool m_bFrontFeeder = false;
  bool m_bRearTray = false;
  bool m_bReReservePending = false;
  WORD m_wBackgroundXRes = 0;
  BYTE m_byBackgroundComp = 0xFF;
  BYTE m_byBackgroundOption = 0xFF;
  std::vector<BYTE> m_abBackgroundRaster;  // front line, then back line
  BYTE m_bSideFlagB = 0;                   // side flag A is m_dwReadPathFlagA
  bool m_bDeferredError = false;
  LLDError m_dwDeferredCode = 0;
  DWORD m_dwBytesPerLine = 0;
  DWORD m_dwCurrentSide = 0;
  ReadSide m_Sides[2];
  bool m_bPaddingActive = false;
  DWORD m_dwBoundaryAfterPadding = LLD_BOUNDARY_JOB_ENDED;
  DWORD m_dwImageInJob = 1;
  DWORD m_dwFeederSwitchCount = 0;
  BYTE m_byMediaStatus = 1;
  platform::BStr m_bstrMetadataCopy;
  // What the block documents read of the template and the current settings, while it holds; one
  // per side, as the sides of a duplex page take turns block by block.
  MetadataCache m_MetadataCache[2];
};
