// Stopping and removing Windows services by name, with their own plain-text log: the device
// clean-up runs these independently of the diagnostics configuration.
#pragma once

#include <string>

#include "platform/base.h"
#include "platform/token.h"

// Appends one line to "C:\Log\CoInstaller.log": local time (whole seconds, milliseconds 000),
// process and thread id, the formatted message, CR LF; all in the "C" locale. Without the folder
// the line is dropped.
void WriteCoInstallerLog(platform::LPCWSTR format, ...);

// Enables (or disables) exactly this privilege in the token; false when it could not be assigned.
bool SetThePrivilege(platform::HANDLE token, bool enable, platform::LUID privilege);

// Ends the process with exit code 0xFFFFFFFF, with the debug privilege enabled on the thread's
// token for the time of the call (the thread impersonates itself when it has no token; that stays).
void KillTheProcess(platform::DWORD processId);

// True when HKLM "SYSTEM\CurrentControlSet\services\<name>" opens for reading.
bool IsServiceInstalled(platform::LPCWSTR serviceName);

// Asks the service to stop and polls it once a second for up to 15000 ms, pumping the thread's
// messages; a service still pending then has its process ended. True when it ended stopped.
bool StopService(platform::LPCWSTR serviceName);

// "SERVICE_STOPPED 00000001" ... "Undefine %08X".
std::u16string ServiceStateName(platform::DWORD state);
// "SERVICE_BOOT_START 00000000" ... "Undefine %08X".
std::u16string ServiceStartTypeName(platform::DWORD startType);
