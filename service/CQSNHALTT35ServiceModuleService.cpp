// The Windows service frame: ServiceMain, the control handler with device, power and session
// events, the console handler, the device-online event and the presence check.
#include <string>

#include "CQSNHALTT35ServiceModule.h"
#include "SharedEvent.h"
#include "UsbSerialNumber.h"
#include "common/FuncTrace.h"
#include "common/FuncTraceHolder.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/loader.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/setupapi.h"
#include "platform/text.h"
#include "tt35ld/LLD_CC.h"
#include "tt35sdk/ImageClassKey.h"

using namespace platform;

namespace {

// This class limits both the presence check in IsOnLine and the device notifications that
// RegisterHandlers asks for, so the two see the same kind of device.
constexpr GUID kImageClass = GUID_DEVINTERFACE_IMAGE;
constexpr DWORD kCodeHandlersMissing = 1;
constexpr DWORD kSymbolicNameBytes = 2048;

// The handler is registered with a null context, so the module is found through Instance().
// Without one the answer is 120, ERROR_CALL_NOT_IMPLEMENTED.
DWORD HandlerExThunk(DWORD opcode, DWORD eventType, LPVOID data, LPVOID context) {
  auto* m = CQSNHALTT35ServiceModule::Instance();
  return m ? m->HandlerEx(opcode, eventType, data, context) : 120;
}
BOOL ConsoleThunk(DWORD type) {
  auto* m = CQSNHALTT35ServiceModule::Instance();
  return m ? m->ConsoleHandlerRoutine(type) : FALSE;
}

// The trace formats print pointers with %08X, which takes 32 bits, so a 64-bit value is cut:
// 0x00007FF612345678 is logged as 0x12345678.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = towupper(c);
  return text;
}

}  // namespace

// Takes the part between VID_ and the class marker, in upper case so that the case of the symbolic
// name does not change the event name. A piece VID_1234&PID_5678 gives
// Global\QSN_VID_1234_PID_5678_ON. If either mark is absent, or the marker comes first, the result
// is empty and no event is created.
std::u16string CQSNHALTT35ServiceModule::DeviceOnlineEventName(const std::u16string& symbolicName) {
  const std::u16string upper = Upper(symbolicName);
  const size_t from = upper.find(u"VID_");
  const size_t to = upper.find(kImageClassPathMarker);
  if (from == std::u16string::npos || to == std::u16string::npos || to < from) return {};
  std::u16string piece = upper.substr(from, to - from);
  for (char16_t& c : piece)
    if (c == u'&') c = u'_';
  // The Global prefix puts the event in the namespace shared by all sessions, so a program in a
  // user session can find it.
  return u"Global\\QSN_" + piece + u"_ON";
}

void CQSNHALTT35ServiceModule::CreateDeviceOnlineEvent() {
  const std::u16string name = DeviceOnlineEventName(SymbolicName());
  if (name.empty()) return;
  m_hDeviceOnline = CreateSharedEvent(TRUE, name.c_str(), u"online event");
}

// Walks the image-class devices present now and compares the SymbolicName in their driver keys
// with ours. A device whose key or value cannot be read is logged and skipped, so it does not hide
// a later match.
bool CQSNHALTT35ServiceModule::IsOnLine() {
  bool found = false;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALScannerServiceModuleT::IsOnLine"));
  if (trace) trace->SetReturnBool(&found, u"rc = 0x%08X");
  HDEVINFO set = SetupDiGetClassDevsW(&kImageClass, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    if ((_getFeatureFlag() & LEC_Error) && GetLogObject())
      _LogFmtError(u"SetupDiGetClassDevs FAILED with error %08X", GetLastError());
    return found;
  }
  const std::u16string ours = SymbolicName();
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiEnumDeviceInfo(set, index, &info)) break;
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    // SetupDiOpenDevRegKey signals failure with INVALID_HANDLE_VALUE rather than null, so a null
    // test alone would let a bad key through.
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || key == nullptr) {
      if ((_getFeatureFlag() & LEC_Error) && GetLogObject())
        _LogFmtError(u"SetupDiOpenDevRegKey FAILED with error %08X dwIndex = %i", GetLastError(), index + 1);
      continue;
    }
    std::u16string name(kSymbolicNameBytes / 2, u'\0');
    DWORD size = kSymbolicNameBytes;
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, u"SymbolicName", nullptr, &type, reinterpret_cast<BYTE*>(name.data()), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
      if ((_getFeatureFlag() & LEC_Error) && GetLogObject())
        _LogFmtError(u"RegQueryValueEx FAILED with error %08X dwIndex = %i", static_cast<DWORD>(rc), index + 1);
      continue;
    }
    // size comes back in bytes and normally counts the terminator: a 10-character name returns 22,
    // so 11 units stay. The c_str() copy then cuts the text at its first null, leaving the 10.
    name.resize(size / 2);
    name = name.c_str();
    if ((_getFeatureFlag() & LEC_Info) && GetLogObject())
      _LogFmtInfo(u"IsOnLine compare '%s' vs '%s' dwIndex = %i", name.c_str(), ours.c_str(), index + 1);
    if (!name.empty() && EqualsNoCase(name, ours)) {
      if ((_getFeatureFlag() & LEC_Info) && GetLogObject())
        _LogFmtInfo(u"IsOnLine found our device '%s' dwIndex = %i", name.c_str(), index + 1);
      found = true;
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

void CQSNHALTT35ServiceModule::LogEvent(LPCWSTR text) {
  std::u16string message(text ? text : u"");
  if (message.size() > 255) message.resize(255);
  if (HANDLE log = RegisterEventSourceW(nullptr, m_strServiceName.c_str())) {
    LPCWSTR strings[1] = {message.c_str()};
    ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
  }
  if (!m_bService) std::fprintf(stdout, "%s\n", ToUtf8(message).c_str());
}

// The lock covers both the change and the send, so an interrogate request on the control thread
// cannot come between them. With no status handle, only the stored state changes.
void CQSNHALTT35ServiceModule::ReportStatus(DWORD state) {
  std::lock_guard<std::mutex> guard(m_statusLock);
  m_status.dwCurrentState = state;
  if (m_hServiceStatus) SetServiceStatus(m_hServiceStatus, &m_status);
}

// A start that cannot go on still ends the service's run for the service manager.
void CQSNHALTT35ServiceModule::ReportStoppedWithError(DWORD specificCode) {
  if (m_hServiceStatus == nullptr) return;
  std::lock_guard<std::mutex> guard(m_statusLock);
  m_status.dwCurrentState = SERVICE_STOPPED;
  // This code makes the service manager read the cause from dwServiceSpecificExitCode: 1 when
  // handlers are missing, or the COM result when CoInitialize failed.
  m_status.dwWin32ExitCode = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
  m_status.dwServiceSpecificExitCode = specificCode;
  SetServiceStatus(m_hServiceStatus, &m_status);
}

HDEVNOTIFY CQSNHALTT35ServiceModule::RegisterDeviceNotification(HANDLE hRecipient, LPVOID NotificationFilter,
                                                                 DWORD Flags) {
  HDEVNOTIFY handle = nullptr;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::RegisterDeviceNotification"));
  if (trace)
    trace->LogParams(u"HANDLE hRecipient = 0x%08X, LPVOID NotificationFilter = 0x%08X, DWORD Flags = 0x%08X",
                     Low32(hRecipient), Low32(NotificationFilter), Flags);
  HMODULE user32 = LoadLibraryW(u"user32.dll");
  if (user32 == nullptr) return handle;
  using Proc = HDEVNOTIFY (*)(HANDLE, LPVOID, DWORD);
  if (auto proc = reinterpret_cast<Proc>(GetProcAddress(user32, "RegisterDeviceNotificationW")))
    handle = proc(hRecipient, NotificationFilter, Flags);
  FreeLibrary(user32);
  return handle;
}

BOOL CQSNHALTT35ServiceModule::UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  BOOL done = FALSE;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::UnregisterDeviceNotification"));
  if (trace) trace->LogParams(u"HDEVNOTIFY Handle = 0x%08X", Low32(Handle));
  HMODULE user32 = LoadLibraryW(u"user32.dll");
  if (user32 == nullptr) return done;
  using Proc = BOOL (*)(HDEVNOTIFY);
  if (auto proc = reinterpret_cast<Proc>(GetProcAddress(user32, "UnregisterDeviceNotificationW")))
    done = proc(Handle);
  FreeLibrary(user32);
  return done;
}

// Device notification comes last because it needs the status handle from the first step as its
// recipient. A failure after that step leaves m_hServiceStatus set, so ServiceMain can still
// report the stop.
bool CQSNHALTT35ServiceModule::RegisterHandlers() {
  bool ok = false;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::RegisterHandlers"));
  if (trace) trace->SetReturnBool(&ok, u"rc = 0x%08X");
  m_hDevNotify = nullptr;
  // The sum of the SERVICE_ACCEPT flags for stop (1), pause and continue (2), shutdown (4),
  // hardware profile (0x20), power (0x40) and session change (0x80). Windows sends these controls
  // only when their flag is set.
  m_status.dwControlsAccepted = 0xE7;
  using RegisterProc = SERVICE_STATUS_HANDLE (*)(LPCWSTR, LPHANDLER_FUNCTION_EX, LPVOID);
  RegisterProc registerHandler = nullptr;
  if (HMODULE advapi = GetModuleHandleW(u"ADVAPI32.DLL"))
    registerHandler = reinterpret_cast<RegisterProc>(GetProcAddress(advapi, "RegisterServiceCtrlHandlerExW"));
  m_hServiceStatus = registerHandler ? registerHandler(m_strServiceName.c_str(), &HandlerExThunk, nullptr) : nullptr;
  if (m_hServiceStatus == nullptr) {
    LogEvent(u"HandlerEx is not installed");
    return ok;
  }
  if (!SetConsoleCtrlHandler(&ConsoleThunk, TRUE)) {
    LogEvent(u"ConsoleCtrlHandler is not installed");
    return ok;
  }
  BYTE filterBytes[32] = {};
  auto* filter = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(filterBytes);
  filter->dbcc_size = 32;
  filter->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter->dbcc_classguid = kImageClass;
  m_hDevNotify = RegisterDeviceNotification(reinterpret_cast<HANDLE>(m_hServiceStatus), filter,
                                            DEVICE_NOTIFY_SERVICE_HANDLE);
  if (m_hDevNotify == nullptr) {
    LogEvent(u"DeviceNotificationHandler is not installed");
    return ok;
  }
  ok = true;
  return ok;
}

// Runs the service from start to stop: handlers, COM, online event, poll scanner, message loop,
// release. It returns only after reporting the stopped state, or when there is no status handle to
// report with.
void CQSNHALTT35ServiceModule::ServiceMain(DWORD dwArgc, LPWSTR* lpszArgv) {
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALScannerServiceModule::ServiceMain"));
  if (trace)
    trace->LogParams(u"DWORD dwArgc = 0x%08X, LPTSTR* lpszArgv = %s", dwArgc,
                     (dwArgc > 0 && lpszArgv && lpszArgv[0]) ? lpszArgv[0] : u"");
  if (!RegisterHandlers()) {
    ReportStoppedWithError(kCodeHandlersMissing);
    return;
  }
  m_status.dwWin32ExitCode = 0;
  m_status.dwCheckPoint = 0;
  m_status.dwWaitHint = 0;
  ReportStatus(SERVICE_START_PENDING);

  HRESULT hrCom = CoInitialize(nullptr);
  const bool comInitialised = SUCCEEDED(hrCom);
  // RPC_E_CHANGED_MODE means the thread already uses another COM apartment model; it is accepted
  // only when the .NET runtime library is loaded. comInitialised is false then, so the
  // CoUninitialize below is skipped, as this call added no initialisation to undo.
  if (!comInitialised && !(hrCom == RPC_E_CHANGED_MODE && GetModuleHandleW(u"Mscoree.dll") != nullptr)) {
    if (m_hDevNotify) UnregisterDeviceNotification(m_hDevNotify);
    ReportStoppedWithError(static_cast<DWORD>(hrCom));
    return;
  }
  m_bDelayShutdown = false;

  bool pollOff = false;
  {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\zendrel\\QSN", 0, KEY_READ | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      DWORD value = 0, size = sizeof value, type = 0;
      // Polling is turned off only by a REG_DWORD equal to 0x4477; a missing key, another type or
      // another number leaves it on.
      if (RegQueryValueExW(key, u"NoButtonPoll", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && value == 0x4477)
        pollOff = true;
      RegCloseKey(key);
    }
  }

  CreateDeviceOnlineEvent();
  const bool present = IsOnLine();
  if (present && m_hDeviceOnline) SetEvent(m_hDeviceOnline);

  if (!pollOff) {
    // m_pollOps covers the whole creation and the whole of DestroyPollScanner, so the two cannot
    // overlap. m_pollLock is held just for the pointer change, so a reader of the pointer does not
    // wait for the scanner's constructor.
    std::lock_guard<std::recursive_mutex> ops(m_pollOps);
    auto poll = std::make_shared<CQSNHALScanner>(this, SymbolicName(), m_strLLDName, m_strFirmwareUpdater, true);
    {
      std::lock_guard<std::mutex> guard(m_pollLock);
      m_pPollScanner = poll;
    }
    // A device that was already plugged in brings no arrival event, so the scanner is told of it
    // here.
    if (present) poll->SessionStateChanged(DBT_DEVICEARRIVAL);
  }

  HRESULT hr = PreMessageLoop(0);
  // S_OK runs the loop and then the closing step, another success code such as S_FALSE goes
  // straight to the closing step, and a failure skips both. In each case hr becomes the exit code.
  if (hr == S_OK) {
    RunMessageLoop();
    hr = PostMessageLoop();
  } else if (SUCCEEDED(hr)) {
    hr = PostMessageLoop();
  }
  m_status.dwWin32ExitCode = static_cast<DWORD>(hr);

  if (comInitialised) CoUninitialize();
  // Device events are ended before the online event is closed, since HandlerEx sets and resets
  // that handle.
  if (m_hDevNotify) {
    UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }
  DestroyPollScanner();
  if (m_hDeviceOnline) {
    CloseHandle(m_hDeviceOnline);
    m_hDeviceOnline = nullptr;
  }
  ReportStatus(SERVICE_STOPPED);
}

// The pointer goes first, so the control thread finds no poll scanner from then on; the scanner
// gets code 0 and is destroyed here once no other thread holds it.
void CQSNHALTT35ServiceModule::DestroyPollScanner() {
  std::lock_guard<std::recursive_mutex> ops(m_pollOps);
  std::shared_ptr<CQSNHALScanner> poll;
  {
    std::lock_guard<std::mutex> guard(m_pollLock);
    poll = std::move(m_pPollScanner);
    m_pPollScanner.reset();
  }
  if (!poll) return;
  poll->SessionStateChanged(LLD_SESSION_SERVICE_STOPPING);
  // Waits up to 1000 rounds of 5 ms, about 5 seconds, while another holder exists. If one remains
  // after that, the reset below gives up only this reference and the scanner lives until the last
  // holder lets go.
  for (int i = 0; i < 1000 && poll.use_count() > 1; ++i) Sleep(5);
  poll.reset();
}

// Matches the symbolic name, tried only if the text contains USB or usb, or else the device
// instance ID. An empty name, which HandlerEx has for other device classes, is never ours.
bool CQSNHALTT35ServiceModule::IsOurDevice(const std::u16string& name) {
  if (name.empty()) return false;
  if (name.find(u"USB") != std::u16string::npos || name.find(u"usb") != std::u16string::npos) {
    if (EqualsNoCase(name, SymbolicName())) return true;
  }
  const std::u16string instance = DeviceInstanceID();
  return !instance.empty() && EqualsNoCase(instance, name);
}

// Stores the serial number found for the device and keeps Remote in step: 0 when one is found, 1
// when not. An empty result leaves the stored SerialNumber as it was.
void CQSNHALTT35ServiceModule::RefreshSerialNumber() {
  // A lower-case copy for the parse; the stored name keeps its case for the names derived from it.
  std::u16string lower = SymbolicName();
  for (char16_t& c : lower) c = towlower(c);
  const size_t at = lower.find(u"vid_");
  if (at == std::u16string::npos) return;
  unsigned vid = 0, pid = 0;
  // Seventeen characters are exactly vid_ and pid_ with four hex digits each and the & between, so
  // %X cannot run on into later text: vid_1234&pid_5678 gives 0x1234 and 0x5678.
  const std::u16string ids = lower.substr(at, 17);
  swscanf(ids.c_str(), u"vid_%X&pid_%X", &vid, &pid);
  std::u16string serial;
  const size_t brace = m_strClassKeyPath.find(u'{');
  if (brace != std::u16string::npos)
    serial = FindUsbSerialNumber(static_cast<USHORT>(vid), static_cast<USHORT>(pid), m_strClassKeyPath.substr(brace));
  std::u16string stored;
  ReadClassKeyString(u"SerialNumber", &stored);
  if (!serial.empty() && !EqualsNoCase(serial, stored)) {
    std::u16string lowerSerial = serial;
    for (char16_t& c : lowerSerial) c = towlower(c);
    WriteClassKeyString(u"SerialNumber", lowerSerial.c_str());
  }
  // Starts at 2, neither 0 nor 1, so if the read leaves it alone one of the two writes below still
  // happens.
  DWORD remote = 2;
  ReadClassKeyRemote(u"Remote", &remote);
  if (!serial.empty() && remote != 0) WriteClassKeyRemote(u"Remote", 0);
  if (serial.empty() && remote != 1) WriteClassKeyRemote(u"Remote", 1);
}

DWORD CQSNHALTT35ServiceModule::HandlerEx(DWORD dwOpcode, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext) {
  DWORD rc = 0;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::HandlerEx"));
  if (trace) {
    trace->LogParams(u"DWORD dwOpcode = 0x%08X,  DWORD dwEventType = 0x%08X, LPVOID lpEventData = 0x%08X, LPVOID "
                     u"lpContext = 0x%08X",
                     dwOpcode, dwEventType, Low32(lpEventData), Low32(lpContext));
    trace->SetReturnDword(&rc, u"rc = 0x%08X");
  }
  switch (dwOpcode) {
    case SERVICE_CONTROL_STOP: {
      // The LLDs are told before the message loop is asked to end. The stopped state itself comes
      // from ServiceMain, after the loop and the release.
      NotifyAllLLDs(LLD_SESSION_SERVICE_STOPPING);
      ReportStatus(SERVICE_STOP_PENDING);
      if (DWORD loop = m_dwLoopThreadId.load()) PostThreadMessageW(loop, WM_QUIT, 0, 0);
      SetEvent(m_hQuitEvent);
      break;
    }
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      break;
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard<std::mutex> guard(m_statusLock);
      if (m_hServiceStatus) SetServiceStatus(m_hServiceStatus, &m_status);
      break;
    }
    case SERVICE_CONTROL_SHUTDOWN:
      SetEvent(m_hQuitEvent);
      break;
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
      rc = 120;
      break;
    case SERVICE_CONTROL_DEVICEEVENT: {
      std::u16string name;
      if (lpEventData) {
        const auto* header = static_cast<const DEV_BROADCAST_HDR*>(lpEventData);
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
          const auto* data = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lpEventData);
          if (data->dbcc_classguid == kImageClass) {
            // The name runs to its terminator within the broadcast's stated size.
            const size_t room = header->dbch_size > 28 ? (header->dbch_size - 28) / 2 : 0;
            // The name starts at byte 28, so a broadcast of 228 bytes has room for (228 - 28) / 2
            // = 100 units, and one of 28 bytes or less yields an empty name.
            name.assign(data->dbcc_name, wcsnlen(data->dbcc_name, room));
          }
        }
      }
      // Forwarded for each device event, even with an empty name; the test below limits only our
      // own reaction.
      ForwardDeviceEvent(dwEventType, name, m_clsid);
      if (!IsOurDevice(name)) break;
      if (dwEventType == DBT_DEVICEARRIVAL) {
        // The registry values are refreshed first and the online event is set next, so both steps
        // are done when the LLDs hear of the arrival.
        RefreshSerialNumber();
        if (m_hDeviceOnline) SetEvent(m_hDeviceOnline);
        NotifyAllLLDs(DBT_DEVICEARRIVAL);
      } else if (dwEventType == DBT_DEVICEQUERYREMOVEFAILED) {
        // A refused removal leaves the device present: it stays usable.
        NotifyAllLLDs(dwEventType);
      } else if (dwEventType == DBT_DEVICEREMOVECOMPLETE) {
        if (m_hDeviceOnline) ResetEvent(m_hDeviceOnline);
        NotifyAllLLDs(dwEventType);
      }
      break;
    }
    case SERVICE_CONTROL_POWEREVENT:
      // The offset keeps power codes apart from session codes sent through the same call:
      // PBT_APMSUSPEND and WTS_REMOTE_DISCONNECT are both 4, PBT_APMRESUMECRITICAL and
      // WTS_SESSION_LOGOFF both 6.
      if (dwEventType == PBT_APMSUSPEND || dwEventType == PBT_APMRESUMECRITICAL ||
          dwEventType == PBT_APMRESUMEAUTOMATIC)
        NotifyAllLLDs(LLD_SESSION_POWER_EVENT + dwEventType);
      break;
    case SERVICE_CONTROL_SESSIONCHANGE: {
      static const char16_t* const kNames[] = {nullptr,
                                               u"WTS_CONSOLE_CONNECT",
                                               u"WTS_CONSOLE_DISCONNECT",
                                               u"WTS_REMOTE_CONNECT",
                                               u"WTS_REMOTE_DISCONNECT",
                                               u"WTS_SESSION_LOGON",
                                               u"WTS_SESSION_LOGOFF",
                                               u"WTS_SESSION_LOCK",
                                               u"WTS_SESSION_UNLOCK"};
      // The event code is the index into kNames, so 7 logs WTS_SESSION_LOCK, and this range test
      // keeps the index off the null entry 0 and inside the array. Remote connects and disconnects
      // are logged but not passed to the LLDs.
      if (dwEventType >= WTS_CONSOLE_CONNECT && dwEventType <= WTS_SESSION_UNLOCK) {
        if (dwEventType != WTS_REMOTE_CONNECT && dwEventType != WTS_REMOTE_DISCONNECT) NotifyAllLLDs(dwEventType);
        LogEvent(kNames[dwEventType]);
      }
      break;
    }
    default:
      LogEvent(u"Bad service request");
      rc = 120;
      break;
  }
  return rc;
}

BOOL CQSNHALTT35ServiceModule::ConsoleHandlerRoutine(DWORD dwCtrlType) {
  BOOL handled = FALSE;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::ConsoleHandlerRoutine"));
  if (trace) trace->LogParams(u"DWORD dwCtrlType = 0x%08X", dwCtrlType);
  LogEvent(FormatC(u"ConsoleHandlerRoutine dwCtrlType:%08X", dwCtrlType).c_str());
  if (dwCtrlType == CTRL_LOGOFF_EVENT) {
    LogEvent(u"CTRL_LOGOFF_EVENT");
    // TRUE stops the default handler, which would end the process when a user logs off.
    handled = TRUE;
  }
  return handled;
}
