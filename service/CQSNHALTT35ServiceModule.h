// The service program's one module object: identity from the program's file name, the Windows
// service and COM local-server frame, the client scanners and the client registry, the poll
// scanner, the device-online event and registration.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CQSNHALScanner.h"
#include "IHALScannerParent.h"
#include "common/LogClient.h"
#include "platform/guid.h"
#include "platform/module.h"
#include "platform/service.h"
#include "platform/sync.h"

class CHALScannnerT;

// The class identity of one program digit.
struct QSNHALClassIdentity {
  platform::CLSID clsid;
  const char16_t* clsidText;
  const char16_t* appIdText;
};
const QSNHALClassIdentity& ClassIdentityOf(int digit);  // digit 0-9

class CQSNHALTT35ServiceModule : public IHALScannerParent, public CLogClient {
 public:
  using BOOL = platform::BOOL;
  using DWORD = platform::DWORD;
  using HANDLE = platform::HANDLE;
  using HRESULT = platform::HRESULT;
  using LPCWSTR = platform::LPCWSTR;
  using LPVOID = platform::LPVOID;

  // One client scanner as the scanner list holds it: the scanner and the client object owning it.
  struct ClientEntry {
    std::shared_ptr<CQSNHALScanner> scanner;
    CHALScannnerT* owner;
  };

  CQSNHALTT35ServiceModule();
  ~CQSNHALTT35ServiceModule() override;
  CQSNHALTT35ServiceModule(const CQSNHALTT35ServiceModule&) = delete;
  CQSNHALTT35ServiceModule& operator=(const CQSNHALTT35ServiceModule&) = delete;

  // The module of this process (the last one constructed and not yet destroyed).
  static CQSNHALTT35ServiceModule* Instance();

  // ---- IHALScannerParent (the poll scanner's parent) ----
  void ReleaseScanner() override {}
  void SweepDeadClients() override;
  void RegisterClient(CQSNHALScannerBase* scanner, DWORD processId) override;
  void UnregisterClient(CQSNHALScannerBase* scanner) override;
  std::u16string DeviceFriendlyName() override { return FriendlyName(); }
  std::u16string DeviceKeyPath() override { return ClassKeyPath(); }

  virtual void ForwardDeviceEvent(DWORD eventType, const std::u16string& deviceName, platform::REFCLSID clsid);
  virtual void NotifyAllLLDs(DWORD code);
  virtual void UpdateButtonPolling();

  // ---- Client scanners ----
  void AddScanner(std::shared_ptr<CQSNHALScanner> scanner, CHALScannnerT* owner);
  void RemoveScanner(CQSNHALScannerBase* scanner);
  std::vector<ClientEntry> ClientScanners();
  bool IsRegistered(CQSNHALScannerBase* scanner);
  platform::CRITICAL_SECTION* ListLock() { return &m_csList; }

  // ---- Identity ----
  int InitServiceModule(const std::u16string& programPath);
  int InstanceNumber() const { return m_iInstance; }
  const platform::CLSID& HalClsid() const { return m_clsid; }
  const std::u16string& HalClsidText() const { return m_strHalClsid; }
  const std::u16string& AppIdText() const { return m_strAppId; }
  const std::u16string& HalName() const { return m_strHalName; }
  const std::u16string& ServiceName() const { return m_strServiceName; }
  const std::u16string& InstanceKey() const { return m_strInstanceKey; }
  const std::u16string& ClassKeyPath() const { return m_strClassKeyPath; }
  const std::u16string& ProgramPath() const { return m_strProgramPath; }
  const std::u16string& LLDName() const { return m_strLLDName; }
  const std::u16string& FirmwareUpdater() const { return m_strFirmwareUpdater; }
  std::u16string SymbolicName() const;
  std::u16string FriendlyName() const;
  std::u16string DeviceInstanceID() const;
  void SetDriverPathFileName(const std::u16string& name) { m_strDriverPathFile = name; }

  HRESULT ReadClassKeyString(LPCWSTR valueName, std::u16string* text);
  HRESULT ReadClassKeyRemote(LPCWSTR valueName, DWORD* value);
  HRESULT WriteClassKeyString(LPCWSTR valueName, LPCWSTR text);
  HRESULT WriteClassKeyRemote(LPCWSTR valueName, DWORD value);

  // ---- Registration ----
  HRESULT RegisterServer(BOOL bRegTypeLib, const platform::CLSID* pCLSID);
  HRESULT UnregisterServer(BOOL bUnRegTypeLib, const platform::CLSID* pCLSID);
  HRESULT RegisterAppId(bool bService);
  HRESULT UnregisterAppId();
  bool Install();
  HRESULT SetCLSID();
  HRESULT UpdateRegistryAppId(BOOL bRegister);
  void SetPerUser(bool perUser) { m_bPerUser = perUser; }

  // ---- Program ----
  // The program entry after InitServiceModule: command line, mode decision, run. Answers the
  // process exit code.
  int WinMain(LPCWSTR commandLine);
  // The service main function, on the service thread.
  void ServiceMain(DWORD dwArgc, platform::LPWSTR* lpszArgv);
  DWORD HandlerEx(DWORD dwOpcode, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);
  BOOL ConsoleHandlerRoutine(DWORD dwCtrlType);
  void RunMessageLoop();
  bool RegisterHandlers();
  platform::HDEVNOTIFY RegisterDeviceNotification(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
  BOOL UnregisterDeviceNotification(platform::HDEVNOTIFY Handle);
  HRESULT InitializeSecurity();
  HRESULT PreMessageLoop(int nShowCmd);
  HRESULT PostMessageLoop();
  bool IsOnLine();
  void CreateDeviceOnlineEvent();
  // The event's name for a symbolic name; empty when a marker is missing.
  static std::u16string DeviceOnlineEventName(const std::u16string& symbolicName);
  HANDLE DeviceOnlineEvent() const { return m_hDeviceOnline; }
  // Writes to the event log (and the console when not a service).
  void LogEvent(LPCWSTR text);
  bool IsService() const { return m_bService; }
  const platform::SERVICE_STATUS& Status() const { return m_status; }
 protected:
  // Puts a poll scanner in place without ServiceMain (tests of the client registry).
  void SetPollScanner(std::shared_ptr<CQSNHALScanner> poll) {
    std::lock_guard<std::mutex> guard(m_pollLock);
    m_pPollScanner = std::move(poll);
  }

 private:
  struct DeviceNameMatch;
  void RefreshSerialNumber();
  bool IsOurDevice(const std::u16string& name);
  void ReportStatus(DWORD state);
  void ReportStoppedWithError(DWORD specificCode);
  HRESULT Start(int nShowCmd);
  HRESULT RunLocalServer(int nShowCmd);
  void OnLastUnlock();
  static void LastUnlockThunk();
  std::vector<platform::atl::ClassEntry> ClassEntries() const;
  const platform::atl::ClassEntry* FindOwnEntry(const std::vector<platform::atl::ClassEntry>& entries) const;
  HRESULT StopAndDeleteService();
  std::shared_ptr<CQSNHALScanner> PollScanner();
  void DestroyPollScanner();

  // Identity, written during initialisation only (FriendlyName under m_identityLock).
  int m_iInstance = -1;
  platform::CLSID m_clsid{};
  std::u16string m_strHalClsid;
  std::u16string m_strAppId;
  std::u16string m_strInstanceNumber;
  std::u16string m_strInstanceKey;
  std::u16string m_strClassKeyPath;
  std::u16string m_strProgramPath;
  std::u16string m_strFullPath;  // the running program, for MODULE and the service's binary path
  std::u16string m_strHalName;
  std::u16string m_strServiceName = u"TT35HS";
  std::u16string m_strShortName;
  std::u16string m_strTlbId;
  std::u16string m_strCategoryId;
  std::u16string m_strLLDName;
  std::u16string m_strDriverPathFile;
  std::u16string m_strFirmwareUpdater;
  std::u16string m_strFriendlyName;
  std::u16string m_strSymbolicName;
  std::u16string m_strDeviceInstanceID;
  mutable std::mutex m_identityLock;
  bool m_bPerUser = false;

  // Service and loop.
  bool m_bService = false;
  std::atomic<bool> m_bDelayShutdown{true};
  DWORD m_dwTimeOut = 5000;
  DWORD m_dwPause = 1000;
  platform::SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  platform::SERVICE_STATUS m_status{};
  std::mutex m_statusLock;
  HANDLE m_hQuitEvent = nullptr;
  HANDLE m_hShutdownEvent = nullptr;
  std::atomic<DWORD> m_dwLoopThreadId{0};
  DWORD m_dwMainThreadId = 0;
  HANDLE m_hDeviceOnline = nullptr;
  platform::HDEVNOTIFY m_hDevNotify = nullptr;
  std::unique_ptr<platform::atl::ServerClassTable> m_pClassTable;

  // The poll scanner: m_pollLock guards the pointer, m_pollOps serialises what starts or stops
  // its button thread (creation with the first 0x8000, session codes, destruction).
  std::mutex m_pollLock;
  std::recursive_mutex m_pollOps;
  std::shared_ptr<CQSNHALScanner> m_pPollScanner;

  // Clients.
  platform::CRITICAL_SECTION m_csList;
  platform::CRITICAL_SECTION m_csRegistry;
  std::vector<ClientEntry> m_lstScanners;
  struct Registration {
    CQSNHALScannerBase* scanner;
    DWORD processId;
    DWORD sessionId;
  };
  std::vector<Registration> m_lstRegistry;
};
