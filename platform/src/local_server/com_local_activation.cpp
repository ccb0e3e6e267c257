// The client side of local-server activation: a class object published in platformd's running
// class table is used; otherwise the class's server is started (its AppID's LocalService through
// the service manager, else its LocalServer32 command with " -Embedding") and activation waits
// until the class is published. A class object of this process is handed out directly to its own
// apartment and through its endpoint to every other one.
#include <chrono>
#include <mutex>
#include <thread>

#include "com_local.h"
#include "com_runtime.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/test/comserver.h"
#include "platform/thread.h"

// The service manager's calls are bound weakly, so activation answers a clear failure for service
// classes in a library built before the service manager's client side.
namespace platform {
__attribute__((weak)) SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName,
                                               DWORD desiredAccess);
__attribute__((weak)) SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
__attribute__((weak)) BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
__attribute__((weak)) BOOL CloseServiceHandle(SC_HANDLE object);
}  // namespace platform

namespace platform::detail::comlocal {
namespace {

std::atomic<DWORD> g_activationTimeoutMs{30000};
// One start at a time in this process, so two threads activating a class start one server.
std::mutex g_startLock;

bool SameApartment(DWORD thread) {
  if (thread == 0) return CurrentApartment() == ApartmentKind::kMultiThreaded;
  return thread == GetCurrentThreadId();
}

HRESULT StartService(const std::u16string& name) {
  if (!OpenSCManagerW || !OpenServiceW || !StartServiceW || !CloseServiceHandle)
    return CO_E_SERVER_EXEC_FAILURE;  // no service manager client in this library
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return CO_E_SERVER_EXEC_FAILURE;
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
  HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
  if (service) {
    // A service that runs already only has to publish its class.
    if (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) hr = S_OK;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return hr;
}

// Starts the program; *process receives its handle.
HRESULT StartProgram(const std::u16string& command, HANDLE* process) {
  std::u16string line = command + u" -Embedding";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return CO_E_SERVER_EXEC_FAILURE;
  if (info.hThread) CloseHandle(info.hThread);
  *process = info.hProcess;
  return S_OK;
}

// Starts the class's server as its registration says. REGDB_E_CLASSNOTREG when it names none.
HRESULT StartServer(REFCLSID clsid, HANDLE* process) {
  *process = nullptr;
  std::u16string clsidKey = u"CLSID\\" + GuidText(clsid);
  RegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, clsidKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  std::u16string appId;
  if (key.QueryString(u"AppID", &appId) == ERROR_SUCCESS && !appId.empty()) {
    RegKey app;
    std::u16string service;
    if (app.Open(HKEY_CLASSES_ROOT, u"AppID\\" + appId, KEY_QUERY_VALUE) == ERROR_SUCCESS &&
        app.QueryString(u"LocalService", &service) == ERROR_SUCCESS && !service.empty())
      return StartService(service);
  }
  RegKey server;
  std::u16string command;
  if (server.Open(HKEY_CLASSES_ROOT, clsidKey + u"\\LocalServer32", KEY_QUERY_VALUE) != ERROR_SUCCESS ||
      server.QueryString(u"", &command) != ERROR_SUCCESS || command.empty())
    return REGDB_E_CLASSNOTREG;
  return StartProgram(command, process);
}

// The published class object of a process that still runs (S_OK), or S_FALSE. The table keeps a
// dead server's entry until platformd has seen its end; that entry is read as none.
HRESULT LookupLiveClass(REFCLSID clsid, std::string* endpoint, DWORD* server) {
  HRESULT hr = DaemonLookupClass(clsid, endpoint, server);
  if (hr == S_OK && !ServerProcess::Of(*server)) hr = S_FALSE;
  return hr;
}

// Waits until the class is published; a started program that ends first is a failed start.
HRESULT WaitForPublication(REFCLSID clsid, HANDLE process, std::string* endpoint, DWORD* server) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_activationTimeoutMs.load());
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    HRESULT hr = LookupLiveClass(clsid, endpoint, server);
    if (hr == S_OK || FAILED(hr)) return hr;
    if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      // It may have published just before it ended.
      hr = LookupLiveClass(clsid, endpoint, server);
      return hr == S_OK ? S_OK : CO_E_SERVER_EXEC_FAILURE;
    }
    if (std::chrono::steady_clock::now() >= deadline) return CO_E_SERVER_EXEC_FAILURE;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace

HRESULT GetLocalClassObject(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  if (iid != IID_IClassFactory && iid != IID_IUnknown) return E_NOINTERFACE;
  DWORD thread = 0;
  if (IUnknown* own = FindOwnClassObject(clsid, &thread)) {
    HRESULT hr;
    if (SameApartment(thread)) {
      hr = own->QueryInterface(iid, object);
    } else {
      std::string endpoint = ServerEndpoint();
      hr = endpoint.empty() ? CO_E_SERVER_EXEC_FAILURE
                            : MakeRemoteFactory(clsid, endpoint, GetCurrentProcessId(), iid, object);
    }
    own->Release();
    return hr;
  }
  std::string endpoint;
  DWORD server = 0;
  HRESULT hr = LookupLiveClass(clsid, &endpoint, &server);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    std::lock_guard<std::mutex> guard(g_startLock);
    hr = LookupLiveClass(clsid, &endpoint, &server);  // another thread may have started it
    if (hr == S_FALSE) {
      HANDLE process = nullptr;
      hr = StartServer(clsid, &process);
      if (SUCCEEDED(hr)) hr = WaitForPublication(clsid, process, &endpoint, &server);
      if (process) CloseHandle(process);
    }
    if (FAILED(hr)) return hr;
  }
  return MakeRemoteFactory(clsid, endpoint, server, iid, object);
}

}  // namespace platform::detail::comlocal

namespace platform::test {

DWORD SetActivationTimeout(DWORD milliseconds) {
  return detail::comlocal::g_activationTimeoutMs.exchange(milliseconds);
}

}  // namespace platform::test
