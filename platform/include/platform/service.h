// Services: the service control manager (database, start, controls, status), the service
// process's dispatcher and handler, device notifications of services, the console control handler
// and the event log.
//
// The manager lives in platformd; each service's configuration is the registry key
// HKLM\SYSTEM\CurrentControlSet\services\<name>. A started service is a process running as
// LocalSystem (S-1-5-18) in session 0, elevated. Every call can be made to fail with
// ShouldFail("<function name>", <service name where it has one>).
#pragma once

#include "platform/base.h"
#include "platform/guid.h"
#include "platform/security.h"

namespace platform {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Access rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001u;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002u;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004u;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003Fu;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001u;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002u;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004u;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008u;
constexpr DWORD SERVICE_START = 0x0010u;
constexpr DWORD SERVICE_STOP = 0x0020u;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040u;
constexpr DWORD SERVICE_INTERROGATE = 0x0080u;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100u;
constexpr DWORD SERVICE_DELETE = 0x00010000u;  // the standard DELETE right
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FFu;

// Types, start types, error control.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010u;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls and the accepted-controls bits that let them through.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;
constexpr DWORD SERVICE_CONTROL_NETBINDADD = 7;
constexpr DWORD SERVICE_CONTROL_NETBINDREMOVE = 8;
constexpr DWORD SERVICE_CONTROL_NETBINDENABLE = 9;
constexpr DWORD SERVICE_CONTROL_NETBINDDISABLE = 10;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
constexpr DWORD SERVICE_CONTROL_HARDWAREPROFILECHANGE = 12;
constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;

constexpr DWORD SERVICE_ACCEPT_STOP = 0x01u;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02u;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x04u;
constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x08u;
constexpr DWORD SERVICE_ACCEPT_NETBINDCHANGE = 0x10u;
constexpr DWORD SERVICE_ACCEPT_HARDWAREPROFILECHANGE = 0x20u;
constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40u;
constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80u;

// Errors.
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_ALREADY_CONNECTED = 1056;  // the dispatcher started twice

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;  // "name\0name\0\0"
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

// The manager. machineName and databaseName NULL only (else ERROR_INVALID_PARAMETER).
PLATFORM_API SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// A name without a services key: NULL and ERROR_SERVICE_DOES_NOT_EXIST (1060); marked for
// deletion: ERROR_SERVICE_MARKED_FOR_DELETE (1072).
PLATFORM_API SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// Records the service in its key: Type, Start, ErrorControl, ImagePath (REG_EXPAND_SZ),
// DependOnService (REG_MULTI_SZ, when given), ObjectName ("LocalSystem" for a null account) and
// DisplayName. Supported: SERVICE_WIN32_OWN_PROCESS, start types 2 to 4, no load-order group, no
// tag, no password (else ERROR_INVALID_PARAMETER). An existing name: ERROR_SERVICE_EXISTS (1073).
PLATFORM_API SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                                      DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                      DWORD errorControl, LPCWSTR binaryPathName,
                                      LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies,
                                      LPCWSTR serviceStartName, LPCWSTR password);
// bufSize too small (or a null buffer): FALSE, ERROR_INSUFFICIENT_BUFFER (122) and *bytesNeeded.
PLATFORM_API BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize,
                                      DWORD* bytesNeeded);
PLATFORM_API BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// SC_STATUS_PROCESS_INFO only; a buffer smaller than SERVICE_STATUS_PROCESS: FALSE, 122.
PLATFORM_API BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer,
                                       DWORD bufSize, DWORD* bytesNeeded);
// Stop, pause, continue and interrogate (others: ERROR_INVALID_PARAMETER). The control reaches the
// service's handler, whose nonzero result is the call's error; *status is the service's status
// afterwards. Stopped: ERROR_SERVICE_NOT_ACTIVE (1062); start or stop pending:
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061) unless test::SetControlsInPendingStates; a control the
// service does not accept: ERROR_INVALID_SERVICE_CONTROL (1052).
PLATFORM_API BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// Marks the service for deletion: its key goes once it has stopped and its last handle is closed.
PLATFORM_API BOOL DeleteService(SC_HANDLE service);
// Starts the binary path ("<quoted program> arguments"; REG_EXPAND_SZ expanded) as LocalSystem in
// session 0. argc 0 and argv NULL only. Already running: ERROR_SERVICE_ALREADY_RUNNING (1056); a
// missing program: ERROR_FILE_NOT_FOUND.
PLATFORM_API BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
PLATFORM_API BOOL CloseServiceHandle(SC_HANDLE object);

// The service process.
using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// One entry and the terminating null entry (else ERROR_INVALID_PARAMETER). Not started by the
// service manager: FALSE and ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063). Runs
// ServiceMain(1, {name}) on a new thread and delivers every control to the registered handler on
// the calling thread, one at a time; returns TRUE once SERVICE_STOPPED was reported and
// ServiceMain has returned.
PLATFORM_API BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);

using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
// In a process whose dispatcher runs (else ERROR_SERVICE_DOES_NOT_EXIST). Also exported by the
// system module "ADVAPI32.DLL".
PLATFORM_API SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName,
                                                                  LPHANDLER_FUNCTION_EX handler,
                                                                  LPVOID context);
// Records the report in the service's timeline; states 1 to 7 only (else
// ERROR_INVALID_PARAMETER).
PLATFORM_API BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);

// Device notifications of a service: HandlerEx(11, DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE, DEV_BROADCAST_DEVICEINTERFACE_W*, context) on the dispatcher thread
// for each plugged or unplugged interface of the filter's class. Both functions are exported by
// the system module "user32.dll" (the unregistration also as "UnregisterDeviceNotificationW").
using HDEVNOTIFY = void*;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 1;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

// recipient: the status handle of this process's service, flags DEVICE_NOTIFY_SERVICE_HANDLE,
// filter a device-interface filter (dbcc_size at least 32, device type 5); else NULL and
// ERROR_INVALID_PARAMETER (ERROR_INVALID_HANDLE for another recipient). Injectable:
// ShouldFail("RegisterDeviceNotificationW").
PLATFORM_API HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID notificationFilter, DWORD flags);
PLATFORM_API BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// Power events and session changes as services receive them.
constexpr DWORD PBT_APMSUSPEND = 0x4;
constexpr DWORD PBT_APMRESUMECRITICAL = 0x6;
constexpr DWORD PBT_APMRESUMESUSPEND = 0x7;
constexpr DWORD PBT_APMRESUMEAUTOMATIC = 0x12;
constexpr DWORD WTS_CONSOLE_CONNECT = 0x1;
constexpr DWORD WTS_CONSOLE_DISCONNECT = 0x2;
constexpr DWORD WTS_REMOTE_CONNECT = 0x3;
constexpr DWORD WTS_REMOTE_DISCONNECT = 0x4;
constexpr DWORD WTS_SESSION_LOGON = 0x5;
constexpr DWORD WTS_SESSION_LOGOFF = 0x6;
constexpr DWORD WTS_SESSION_LOCK = 0x7;
constexpr DWORD WTS_SESSION_UNLOCK = 0x8;
struct WTSSESSION_NOTIFICATION {
  DWORD cbSize;
  DWORD dwSessionId;
};

// Console control handler: the routine is recorded (add TRUE) or removed (add FALSE);
// test::RaiseConsoleCtrlEvent calls the routines, last added first, on a new thread.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;
using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);
// A null routine: ERROR_INVALID_PARAMETER. Injectable: ShouldFail("SetConsoleCtrlHandler").
PLATFORM_API BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

// The event log of the machine root (read by test::ReadEventLog).
constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// serverName NULL only; a null or empty source: ERROR_INVALID_PARAMETER.
PLATFORM_API HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
// One entry of type success, error, warning or information with its texts (0 to 8 of them, joined
// by line ends); userSid and rawData must be null.
PLATFORM_API BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                               WORD numStrings, DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
PLATFORM_API BOOL DeregisterEventSource(HANDLE eventLog);

}  // namespace platform
