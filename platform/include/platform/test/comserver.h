// Test hooks of the local-server runtime: platformd's running class table, the activation
// time-out, the recorded call security, and a clean start for tests in one process.
#pragma once

#include <string>
#include <vector>

#include "platform/base.h"
#include "platform/com.h"

namespace platform::test {

// One class object of a local server as platformd holds it.
struct RunningClass {
  CLSID clsid;
  DWORD processId = 0;
  bool suspended = false;  // registered with REGCLS_SUSPENDED and not yet resumed
  DWORD cookie = 0;
  std::string endpoint;  // the name of the server's socket in the abstract namespace
};
// Every class object of every process of the root, in registration order. False when platformd
// cannot be reached.
PLATFORM_API bool ListRunningClasses(std::vector<RunningClass>* classes);
// Waits (bounded) until a published class object serves clsid; answers its process id, 0 on
// time-out.
PLATFORM_API DWORD WaitForRunningClass(REFCLSID clsid, DWORD timeoutMs);

// How long activation waits for a started server to publish its class (default 30000 ms); answers
// the previous value.
PLATFORM_API DWORD SetActivationTimeout(DWORD milliseconds);

// What this process's CoInitializeSecurity call passed.
struct RecordedSecurity {
  bool called = false;
  const void* securityDescriptor = nullptr;
  LONG authServiceCount = 0;
  DWORD authnLevel = 0;
  DWORD impLevel = 0;
  DWORD capabilities = 0;
};
PLATFORM_API RecordedSecurity GetRecordedSecurity();
// The next `count` CoInitializeSecurity calls answer hr and record nothing (operation
// "CoInitializeSecurity" of the generic fault table).
PLATFORM_API void InjectCoInitializeSecurityResult(HRESULT hr, int count = 1);

// Revokes every class object this process registered for local servers and forgets the recorded
// security, so the next test starts from nothing. Objects handed to clients stay as they are.
PLATFORM_API void ResetLocalServers();

}  // namespace platform::test
