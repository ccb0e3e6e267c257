// The service's scanner object: binds the driver library by name, forwards a client's IQSNHAL calls
// to the driver exports, holds the driver lock and handle, reacts to session events (the poll
// scanner opens the device and runs its thread), and carries the small registry, named-event and
// firmware utilities of the service.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IHALScannerParent.h"
#include "IQSNHALScannerBase.h"
#include "OperationResults.h"
#include "ReadClassObjects.h"
#include "common/LogClient.h"
#include "common/MSXML6StoreSTL.h"
#include "outside/PipelineFramework.h"
#include "platform/loader.h"
#include "platform/sync.h"
#include "tt35ld/LLDExports.h"
#include "tt35sdk/QSNHALCodes.h"

struct QSNHALDriverCode;  // one driver-backed control code

class CQSNHALScannerBase : public IQSNHALScannerBase, public CLogClient {
 public:
  using BOOL = platform::BOOL;
  using BYTE = platform::BYTE;
  using HANDLE = platform::HANDLE;

  CQSNHALScannerBase(IHALScannerParent* parent, const std::u16string& symbolicName, const std::u16string& lldName,
                     const std::u16string& fwUpdater, bool keepOpen);
  ~CQSNHALScannerBase() override;

  CQSNHALScannerBase(const CQSNHALScannerBase&) = delete;
  CQSNHALScannerBase& operator=(const CQSNHALScannerBase&) = delete;

  HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
  HRESULT raw_UnlockScanner(LONG* lpStatus) override;
  HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
  DWORD SessionStateChanged(DWORD dwEventType) override;
  DWORD ScannerThreadProc(void* argument) override;
  HRESULT CreateObjectInConsoleSession(platform::REFCLSID clsid, platform::REFIID iid, void** out) override;
  bool IsFirmwareForUpdate() override;
  DWORD GetClientProcessId() override { return m_dwClientPID; }
  DWORD GetClientSessionId() override { return m_dwClientSession; }
  IHALScannerParent* GetParent() override { return m_pParent; }
  bool ShouldLaunchCalibrator() override { return false; }
  void EnableButtonPolling(bool enable) override { m_bButtonPolling = enable; }
  void DeviceEvent(DWORD eventType, LPCWSTR devicePath) override;
  bool ServicePoll(bool) override { return false; }

  bool OpenScanner() override;
  void CloseScanner() override;
  void StartScannerThread() override;
  void StopScannerThread() override;
  DWORD GetDisableButtons(const std::u16string& modelName) override;
  bool GetSleepTimeRange(const std::u16string& modelName, DWORD* extended, DWORD* maximum) override;
  bool IsPeriodicEventDue(const std::u16string& eventName, DWORD intervalA, DWORD intervalB) override;
  DWORD ConsumeNamedEvent(const std::u16string& eventName) override;
  DWORD SignalNamedEvent(const std::u16string& eventName) override;
  BOOL ReadFromLLD(void* devHandle, BYTE* buffer, ULONGLONG* size, BSTR* meta, DWORD* boundary) override;
  DWORD UpdateUsageCounters(void* devHandle) override;
  void OnAfterOpen() override {}
  void OnAfterClose() override {}

  // Device clean-up helpers.
  static bool IsReferencedByImageDevice(const std::u16string& valueName, const std::u16string& filePath);
  static bool MatchesImagingDeviceID(const std::u16string& devicePath);
  static DWORD HashToBackslash(std::u16string& path);
  static void AppendBackslash(std::u16string& folder);

  // State a test or the service module reads.
  bool IsLLDLoaded() const { return m_hLLD != nullptr; }
  bool IsLocked() const { return m_bLocked != 0; }
  bool IsScannerOpened() const { return m_bScannerOpened != 0; }
  void* GetDevHandle() const { return m_pvDevHandle; }
  bool IsButtonPollingEnabled() const { return m_bButtonPolling; }
  bool IsThreadRunning() const { return m_bThreadRunning; }
  bool HasScannerThread() const { return m_hThread != nullptr; }
  bool UpdatesCountersInRegistry() const { return m_bUpdateCountersInRegistry != 0; }
  const std::u16string& GetSymbolicName() const { return m_strSymbolicName; }
  // The model's short name: the driver file name without its "LD" suffix and extension.
  std::u16string GetModelShortName() const;

 protected:
  // One call of the driver's Control. Answers the export's result (only 1 is success); the error
  // result document, when the driver wrote one, goes to *errorText (else it is emptied).
  BOOL CallLLD(void* devHandle, DWORD word, LPCWSTR textIn, BSTR* textOut, void* bufIn, ULONGLONG bufInSize,
               void* bufOut, ULONGLONG* bufOutSize, std::u16string* errorText = nullptr);
  // /Result/ErrorCode of a driver error result (default 1); 1 when the text does not parse.
  LONG ErrorCodeOf(const std::u16string& errorText);
  // Opens a driver handle of the device under the connect lock (which the caller holds).
  bool OpenDriverHandle(void** handle);
  // Releases the driver library; every later driver call of the object fails.
  void ReleaseLLD();
  // Launches through the outside program launcher in the console session; answers its process id.
  DWORD LaunchInConsoleSession(const std::u16string& commandLine);
  void EndLaunchedProgram();

  CFuncTrace* Trace(LPCWSTR name) { return NewFuncTrace(name); }

  IHALScannerParent* m_pParent;
  DWORD m_dwClientPID = 0;
  DWORD m_dwClientSession = 0xFFFFFFFFu;
  DWORD m_bLocked = 0;
  std::atomic<bool> m_bButtonPolling{true};
  BYTE m_bUpdateCountersInRegistry = 0;
  platform::CRITICAL_SECTION m_csScanner;
  std::map<std::u16string, HANDLE> m_mapMMFiles;
  platform::HMODULE m_hLLD = nullptr;
  LLD_CONTROL_PROC m_pfnControl = nullptr;
  LLD_READ_PROC m_pfnRead = nullptr;
  DWORD m_bScannerOpened = 0;
  void* m_pvDevHandle = nullptr;
  HANDLE m_hThread = nullptr;
  HANDLE m_hThreadStopEvent = nullptr;
  HANDLE m_hThreadStartedEvent = nullptr;
  std::atomic<bool> m_bThreadRunning{false};
  std::u16string m_strSymbolicName;
  std::u16string m_strLLDName;
  std::u16string m_strFWUpdater;
  BYTE m_bKeepOpen = 0;
  DWORD m_dwLaunchedProcess = 0;
  BYTE m_bSendCloseEvent = 0;
  std::unique_ptr<MSXML6StoreSTL> m_pOperationXml;
  std::unique_ptr<MSXML6StoreSTL> m_pResultXml;
  outside::IRasterBlocks* m_pRasterBlocks = nullptr;
  // The results of the Read in progress, which make its Operation document.
  OperationResults m_OperationResults;
  // The class objects of what a Read makes, found at the first Read.
  ReadClassObjects m_ReadClasses;

 private:
  // Control codes (CQSNHALScannerControl.cpp).
  HRESULT RunDriverCode(const QSNHALDriverCode& entry, LPCWSTR xmlIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                        VARIANT* pvBufOut);
  HRESULT OpenForClient();
  HRESULT CloseForClient();
  HRESULT AllocateRasterBlocks(LPCWSTR xmlIn, BSTR* strXMLOut);
  HRESULT OpenClientBuffer(BSTR strXMLIn);
  HRESULT CloseClientBuffer(BSTR strXMLIn);
  HRESULT PassThrough(LPCWSTR xmlIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  void ExtractHelp(LPCWSTR xmlIn);
  // Image transfer (CQSNHALScannerRead.cpp).
  HRESULT CopyMetaToRasterBlock(const DriverResult& meta, outside::IRasterBlockDescriptor* descriptor, bool firstRead,
                                bool* duplex);
  // The image stream the driver keeps, if any; 0 when a stream of known size could not be fetched
  // (its error result in *error).
  BOOL FetchImageStream(std::vector<BYTE>* stream, std::u16string* error);
  HRESULT WriteMetadataRecord(outside::IVBuffer* buffer, const std::vector<BYTE>& stream);
  // The steps of raw_Read. A step that reads on answers kNext to go on, kStop to end its loop (the
  // call still writes its metadata record) and kAbandon to end the call at once with its result.
  struct ReadCall;
  struct BlockFill;
  enum class ReadStep { kNext, kStop, kAbandon };
  HRESULT CheckReadRequest(LONG lSessionBoundary);
  HRESULT OpenReadBuffers(ReadCall& call);
  HRESULT AttachRasterBlocks(ReadCall& call);
  ReadStep FillRasterBlocks(ReadCall& call, HRESULT& hr);
  ReadStep FillRasterBlock(ReadCall& call, BlockFill& fill, HRESULT& hr);
  ReadStep ReadIntoBlock(ReadCall& call, BlockFill& fill, HRESULT& hr);
  HRESULT DriverReadFailed(ReadCall& call, LPCWSTR errorText);
  void ReportDriverError(ReadCall& call, const DriverResult& result, bool parsed, LONG code);
  void LeaveRoom(ReadCall& call, BlockFill& fill, ULONGLONG delivered);
  ReadStep FetchStreamOnce(ReadCall& call, HRESULT& hr);
  void KeepRoomForTheOtherSide(ReadCall& call, const BlockFill& fill, HRESULT& hr);

  static DWORD ThreadEntry(void* self);
  // Starts the scanner thread; `pump` makes the start wait dispatch messages.
  void StartThread(bool pump);
  void StopThread(bool pump);
  void CloseThreadEvents();
};
