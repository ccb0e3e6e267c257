// The program's run: the command line, the choice between service and local server, the class
// object, process security, the message loop and the local server's end.
#include <vector>

#include "CQSNHALScannerClass.h"
#include "CQSNHALTT35ServiceModule.h"
#include "common/FuncTrace.h"
#include "common/FuncTraceHolder.h"
#include "platform/com.h"
#include "platform/loader.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/token.h"

using namespace platform;

namespace {

// The service dispatcher takes a plain function and calls it on a thread of its own; the module is
// found through Instance, and without one the call does nothing.
void ServiceMainThunk(DWORD argc, LPWSTR* argv) {
  if (auto* m = CQSNHALTT35ServiceModule::Instance()) m->ServiceMain(argc, argv);
}

// The words of a command line that start with "-" or "/", the program's own name skipped.
std::vector<std::u16string> SwitchWords(LPCWSTR commandLine) {
  std::vector<std::u16string> words;
  std::u16string line = commandLine ? commandLine : u"";
  size_t i = 0;
  // The program name, quoted or not.
  while (i < line.size() && line[i] == u' ') ++i;
  if (i < line.size() && line[i] == u'"') {
    // Without a closing quote the whole line counts as the program name and no switches are found.
    size_t close = line.find(u'"', i + 1);
    i = close == std::u16string::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != u' ') ++i;
  }
  while (i < line.size()) {
    while (i < line.size() && line[i] == u' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != u' ') ++i;
    std::u16string word = line.substr(start, i - start);
    // The size test drops a lone "-" or "/" and the empty word that trailing spaces produce. From
    // "C:\a b\x.exe" -Service /foo bar, with the path quoted, the result is Service and foo.
    if (word.size() > 1 && (word[0] == u'-' || word[0] == u'/')) words.push_back(word.substr(1));
  }
  return words;
}

// Owner and group of the caller's token and a DACL that lets every user's processes call (local
// execute and activation only).
struct CallSecurity {
  std::vector<BYTE> user, group;
  alignas(4) BYTE acl[128] = {};
  // The descriptor stores pointers to the members around it, so a filled CallSecurity must not be
  // copied or moved and has to outlive every use of sd.
  SECURITY_DESCRIPTOR sd{};
  UniqueSid everyone;
};

// Asks for the size first, then for the data. Any class other than TokenUser is read as the
// primary group, so only those two may be passed.
bool TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which, std::vector<BYTE>* sid) {
  DWORD needed = 0;
  GetTokenInformation(token, which, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token, which, buffer.data(), needed, &needed)) return false;
  PSID p = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                              : reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer.data())->PrimaryGroup;
  if (!IsValidSid(p)) return false;
  const DWORD length = GetLengthSid(p);
  // The SID lies inside the local buffer, so its bytes are copied out before the buffer goes.
  sid->assign(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + length);
  return true;
}

}  // namespace

// The bits are 1 + 2 + 8 = 0x0B; the remote rights 4 and 16 stay clear, so calls from other
// machines are not granted.
constexpr ACCESS_MASK kLocalCallRights = 0x0B;  // execute | execute-local | activate-local

bool BuildCallSecurity(CallSecurity* s) {
  HANDLE token = nullptr;
  // A thread that impersonates has its own token, and that one is preferred; the process token is
  // the fallback.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  bool ok = TokenSid(token, TokenUser, &s->user) && TokenSid(token, TokenPrimaryGroup, &s->group);
  CloseHandle(token);
  PSID world = nullptr;
  ok = ok && AllocateAndInitializeSid(&SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &world);
  // The SID is handed to the structure because the descriptor's users need it to last as long as
  // the rest.
  if (world) s->everyone.reset(world);
  auto* acl = reinterpret_cast<PACL>(s->acl);
  return ok && InitializeAcl(acl, sizeof s->acl, ACL_REVISION) &&
         AddAccessAllowedAce(acl, ACL_REVISION, kLocalCallRights, s->everyone.get()) &&
         InitializeSecurityDescriptor(&s->sd, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorOwner(&s->sd, s->user.data(), FALSE) &&
         SetSecurityDescriptorGroup(&s->sd, s->group.data(), FALSE) && SetSecurityDescriptorDacl(&s->sd, TRUE, acl, FALSE);
}

// COM accepts one explicit security setup per process, and it must come before COM settles on
// defaults by itself. PreMessageLoop therefore calls this before registering the class object.
HRESULT CQSNHALTT35ServiceModule::InitializeSecurity() {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::InitializeSecurity"));
  if (trace) trace->SetReturnHR(&hr, u"rc = 0x%08X");
  static CallSecurity security;  // the call security keeps the descriptor for the process's life
  if (BuildCallSecurity(&security))
    CoInitializeSecurity(&security.sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
  return hr;
}

// Builds one entry for each digit, but all ten share this module's replacement values. Only the
// entry whose clsid equals m_clsid fits them, so callers pick it with FindOwnEntry before applying
// a script.
std::vector<atl::ClassEntry> CQSNHALTT35ServiceModule::ClassEntries() const {
  std::vector<atl::ClassEntry> entries;
  const std::u16string module = u"\"" + m_strFullPath + u"\"";
  for (int digit = 0; digit < 10; ++digit) {
    atl::ClassEntry e;
    e.clsid = ClassIdentityOf(digit).clsid;
    e.getClassObject = ClassObjectProcOf(digit);
    const std::u16string classText = u"QSNHAL%SHORT_NAME%_%INSTANCE_NUMBER% Class";
    // With short name TT35 and instance 3 this becomes QSNHALTT35Service.QSNHALTT35_3.1. The
    // version-independent form lacks the .1 and points here through CurVer.
    const std::u16string progId = u"QSNHAL%SHORT_NAME%Service.QSNHAL%SHORT_NAME%_%INSTANCE_NUMBER%.1";
    const std::u16string viProgId = u"QSNHAL%SHORT_NAME%Service.QSNHAL%SHORT_NAME%_%INSTANCE_NUMBER%";
    RegistrarKey progKey{progId, RegistrarKeyMode::kNormal, {{u"", REG_SZ, classText}},
                         {{u"CLSID", RegistrarKeyMode::kNormal, {{u"", REG_SZ, u"%HAL_CLSID%"}}, {}}}};
    RegistrarKey viKey{viProgId, RegistrarKeyMode::kNormal, {{u"", REG_SZ, classText}},
                       {{u"CLSID", RegistrarKeyMode::kNormal, {{u"", REG_SZ, u"%HAL_CLSID%"}}, {}},
                        {u"CurVer", RegistrarKeyMode::kNormal, {{u"", REG_SZ, progId}}, {}}}};
    RegistrarKey clsidKey{
        u"%HAL_CLSID%",
        RegistrarKeyMode::kForceRemove,
        {{u"", REG_SZ, classText}, {u"AppID", REG_SZ, u"%APPID%"}},
        {{u"ProgID", RegistrarKeyMode::kNormal, {{u"", REG_SZ, progId}}, {}},
         {u"VersionIndependentProgID", RegistrarKeyMode::kNormal, {{u"", REG_SZ, viProgId}}, {}},
         {u"LocalServer32", RegistrarKeyMode::kNormal, {{u"", REG_SZ, u"%MODULE%"}}, {}},
         {u"TypeLib", RegistrarKeyMode::kNormal, {{u"", REG_SZ, u"%TLB_ID%"}}, {}},
         {u"Implemented Categories", RegistrarKeyMode::kNormal, {},
          {{u"%QSN_HAL_CATEGORY_ID%", RegistrarKeyMode::kNormal, {}, {}}}}}};
    e.script.root = HKEY_CLASSES_ROOT;
    // The shared CLSID parent is kNoRemove, while the class's own key below it is kForceRemove.
    e.script.keys = {progKey, viKey, RegistrarKey{u"CLSID", RegistrarKeyMode::kNoRemove, {}, {clsidKey}}};
    e.replacements = {{u"SHORT_NAME", m_strShortName},     {u"INSTANCE_NUMBER", m_strInstanceNumber},
                      {u"APPID", m_strAppId},              {u"HAL_CLSID", m_strHalClsid},
                      {u"TLB_ID", m_strTlbId},             {u"MODULE", module},
                      {u"QSN_HAL_CATEGORY_ID", m_strCategoryId}};
    // Must remain the same GUID as the text in m_strCategoryId, which the script writes under
    // Implemented Categories.
    e.categories = {MakeGuid("011892E1-ADAA-4936-865A-2DBDE9AB0CFC")};
    entries.push_back(std::move(e));
  }
  return entries;
}

// The result points into the caller's vector and is valid only as long as that vector is. It is
// null when no instance number has been set or no entry matches.
const atl::ClassEntry* CQSNHALTT35ServiceModule::FindOwnEntry(const std::vector<atl::ClassEntry>& entries) const {
  for (const atl::ClassEntry& e : entries)
    if (e.clsid == m_clsid && m_iInstance >= 0) return &e;
  return nullptr;
}

// S_OK means the class object is live and the loop should run. S_FALSE means this program has no
// class to serve, so RunLocalServer skips the loop but still cleans up.
HRESULT CQSNHALTT35ServiceModule::PreMessageLoop(int nShowCmd) {
  HRESULT hr = S_OK;
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALTT35ServiceModule::PreMessageLoop"));
  if (trace) {
    trace->LogParams(u"int nShowCmd = 0x%08X", nShowCmd);
    trace->SetReturnHR(&hr, u"rc = 0x%08X");
  }
  if (m_bService) InitializeSecurity();

  const auto entries = ClassEntries();
  m_pClassTable = std::make_unique<atl::ServerClassTable>(entries);
  // Registered suspended, so no client can activate the class before the shutdown monitor is in
  // place; Resume opens it further down.
  hr = FindOwnEntry(entries) ? m_pClassTable->Register(m_clsid, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED) : S_FALSE;
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    // Without a class there is nothing to wait for, and clearing the flag spares PostMessageLoop
    // its pause.
    m_bDelayShutdown = false;
    return hr;
  }

  // Running is reported only from the start-pending state, so a state that has already moved on is
  // not overwritten.
  if (m_bService && m_status.dwCurrentState == SERVICE_START_PENDING) {
    LogEvent(u"Service started/resumed");
    ReportStatus(SERVICE_RUNNING);
  }

  HANDLE monitor = nullptr;
  if (m_bDelayShutdown) {
    m_hShutdownEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    atl::ModuleLock::SetLastUnlockHandler(&LastUnlockThunk);
    // Taken here, because inside the monitor thread the call would return that thread's own id.
    const DWORD mainThread = GetCurrentThreadId();
    struct MonitorArgs {
      HANDLE event;
      DWORD thread;
      std::atomic<bool>* stop;
    };
    // Static, because the monitor thread reads it long after this method has returned.
    static std::atomic<bool> stopMonitor{false};
    stopMonitor = false;
    // The monitor thread owns the arguments and deletes them when it ends; if no thread could be
    // created, they are deleted here instead.
    auto* args = new MonitorArgs{m_hShutdownEvent, mainThread, &stopMonitor};
    monitor = m_hShutdownEvent
                  ? CreateThread(
                        nullptr, 0,
                        [](LPVOID p) -> DWORD {
                          auto* a = static_cast<MonitorArgs*>(p);
                          WaitForSingleObject(a->event, INFINITE);
                          // The event normally means the last reference went, and WM_QUIT ends the
                          // loop. When startup failed, the flag suppresses the message, since no
                          // loop will take it.
                          if (!a->stop->load()) PostThreadMessageW(a->thread, WM_QUIT, 0, 0);
                          delete a;
                          return 0;
                        },
                        args, 0, nullptr)
                  : nullptr;
    if (monitor == nullptr) {
      delete args;
      m_pClassTable->RevokeAll();
      hr = E_FAIL;
      return hr;
    }
    hr = atl::ServerClassTable::Resume();
    if (FAILED(hr)) {
      // The flag must be set before the event, or the monitor could wake and still post WM_QUIT.
      stopMonitor = true;
      SetEvent(m_hShutdownEvent);
      WaitForSingleObject(monitor, m_dwTimeOut * 2);
      CloseHandle(monitor);
      m_pClassTable->RevokeAll();
      return hr;
    }
    // Closing the handle does not end the thread; it goes on waiting for the event.
    CloseHandle(monitor);
    return hr;
  }
  hr = atl::ServerClassTable::Resume();
  return hr;
}

void CQSNHALTT35ServiceModule::LastUnlockThunk() {
  if (auto* m = Instance()) m->OnLastUnlock();
}

// The last server reference of a local server went: the monitor ends the loop.
void CQSNHALTT35ServiceModule::OnLastUnlock() {
  // A service keeps running without clients and ends only through its own stop path.
  if (m_bService) return;
  if (m_bDelayShutdown && m_hShutdownEvent) {
    SetEvent(m_hShutdownEvent);
  } else if (m_dwMainThreadId) {
    // With no monitor, the message goes straight to the thread recorded by Start.
    PostThreadMessageW(m_dwMainThreadId, WM_QUIT, 0, 0);
  }
}

// The class object is withdrawn first, so no new clients arrive during the pause that follows. The
// table is null if PreMessageLoop never created it.
HRESULT CQSNHALTT35ServiceModule::PostMessageLoop() {
  HRESULT hr = m_pClassTable ? m_pClassTable->RevokeAll() : S_OK;
  if (m_bDelayShutdown) Sleep(m_dwPause);
  return hr;
}

void CQSNHALTT35ServiceModule::RunMessageLoop() {
  CFuncTraceHolder trace(NewFuncTrace(u"CQSNHALServiceModuleT::RunMessageLoop"));
  m_dwLoopThreadId = GetCurrentThreadId();
  for (;;) {
    // The name may have been missing at initialisation, so each pass tries again until it is
    // there. The registry is read into a local string, and the lock is held only for the
    // assignment.
    if (FriendlyName().empty()) {
      std::u16string name;
      if (SUCCEEDED(ReadClassKeyString(u"FriendlyName", &name))) {
        std::lock_guard<std::mutex> guard(m_identityLock);
        m_strFriendlyName = name;
      }
    }
    MSG msg{};
    // One message is taken per pass; if more are queued, the wait below returns at once and the
    // next pass takes the next.
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      DispatchMessageW(&msg);
    }
    // Calls already queued count as input: waiting for new input only would leave each queued call
    // of a burst from several clients for the whole 2000 ms.
    const DWORD wait = MsgWaitForMultipleObjectsEx(1, &m_hQuitEvent, 2000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // The quit event is the only handle, so its index is 0; new input gives WAIT_OBJECT_0 + 1 and
    // simply leads to another pass.
    if (wait == WAIT_OBJECT_0) break;
    // Dead clients are swept only after 2000 ms without input.
    if (wait == WAIT_TIMEOUT) SweepDeadClients();
  }
}

HRESULT CQSNHALTT35ServiceModule::RunLocalServer(int nShowCmd) {
  HRESULT hr = CoInitialize(nullptr);
  // RPC_E_CHANGED_MODE means the thread already has COM in another mode. That is accepted only if
  // the .NET runtime's Mscoree.dll is loaded.
  if (FAILED(hr) && !(hr == RPC_E_CHANGED_MODE && GetModuleHandleW(u"Mscoree.dll") != nullptr)) return hr;
  // CoUninitialize must balance a successful CoInitialize only, and hr is reused below, so the
  // outcome is kept here.
  const bool initialised = SUCCEEDED(hr);
  hr = PreMessageLoop(nShowCmd);
  // Only S_OK enters the loop; with S_FALSE the cleanup in PostMessageLoop still follows.
  if (hr == S_OK) RunMessageLoop();
  if (SUCCEEDED(hr)) hr = PostMessageLoop();
  if (initialised) CoUninitialize();
  return hr;
}

// Reads the registration to choose the way to run: LocalService under the module's AppID means
// service, its absence means local server. Without the AppID key the program does not start at
// all.
HRESULT CQSNHALTT35ServiceModule::Start(int nShowCmd) {
  HKEY appIds = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &appIds);
  if (rc != ERROR_SUCCESS) return static_cast<HRESULT>(rc);
  HKEY appId = nullptr;
  rc = RegOpenKeyExW(appIds, m_strAppId.c_str(), 0, KEY_READ, &appId);
  RegCloseKey(appIds);
  if (rc != ERROR_SUCCESS) return static_cast<HRESULT>(rc);
  BYTE data[520] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  rc = RegQueryValueExW(appId, u"LocalService", nullptr, &type, data, &size);
  RegCloseKey(appId);
  // The value must be a terminated string of whole UTF-16 units. Its text is not compared with the
  // service name, so even an empty string of 2 bytes selects service mode.
  m_bService = rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2 && size % 2 == 0 &&
               reinterpret_cast<const char16_t*>(data)[size / 2 - 1] == u'\0';
  m_dwMainThreadId = GetCurrentThreadId();
  if (m_bService) {
    // The table wants a writable string, hence the copy. It stays valid because the dispatcher
    // returns only after the service has stopped.
    std::u16string name = m_strServiceName;
    SERVICE_TABLE_ENTRYW table[2] = {{name.data(), &ServiceMainThunk}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) return static_cast<HRESULT>(GetLastError());
    // The process then ends with the exit code left in the service status.
    return static_cast<HRESULT>(m_status.dwWin32ExitCode);
  }
  return RunLocalServer(nShowCmd);
}

// The first known switch decides and the rest are ignored; unknown words are skipped. With no
// known switch the program starts normally.
int CQSNHALTT35ServiceModule::WinMain(LPCWSTR commandLine) {
  for (const std::u16string& word : SwitchWords(commandLine)) {
    if (EqualsNoCase(word, u"UnregServer") || EqualsNoCase(word, u"UnregServerPerUser")) {
      // Set before any script runs, because the registrar calls take m_bPerUser as an argument.
      if (EqualsNoCase(word, u"UnregServerPerUser")) m_bPerUser = true;
      HRESULT hr = UnregisterServer(TRUE, nullptr);
      // Removal goes in the opposite order to registration: the class first, then the AppID. If
      // the class can't be removed, the AppID and the service stay.
      if (SUCCEEDED(hr)) hr = UnregisterAppId();
      return hr;
    }
    if (EqualsNoCase(word, u"RegServer") || EqualsNoCase(word, u"RegServerPerUser")) {
      if (EqualsNoCase(word, u"RegServerPerUser")) m_bPerUser = true;
      // False registers a local server: any old service is removed and LocalService cleared before
      // the class is registered.
      HRESULT hr = RegisterAppId(false);
      if (SUCCEEDED(hr)) hr = RegisterServer(TRUE, nullptr);
      return hr;
    }
    if (EqualsNoCase(word, u"Service")) {
      HRESULT hr = RegisterAppId(true);
      if (SUCCEEDED(hr)) hr = RegisterServer(TRUE, nullptr);
      return hr;
    }
  }
  return Start(1);
}
