// In-process activation: the process's class table, then InprocServer32 libraries; local activation
// and registration go to the local-server seams.
#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "com_runtime.h"
#include "platform/faults.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "platform/test/com.h"
#include "platform/thread.h"

namespace platform {
namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

// One registration. Its reference is taken in AddEntry and passes to whoever removes the entry.
struct ClassEntry {
  CLSID clsid;
  IUnknown* object;  // held
  DWORD context;
  DWORD flags;
  DWORD cookie;
  DWORD threadId;
};

// The lock guards the members below. Release, QueryInterface and seam calls are made after it is
// dropped, since they may call back into this table and std::mutex is not recursive.
struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries;
  // Class ids that CoGetClassObject refuses even when an entry or library exists.
  std::set<CLSID> unregistered;
  std::vector<HMODULE> libraries;  // InprocServer32 libraries, one load each
  DWORD nextCookie = 1;
  detail::LocalServerSeams seams;
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable;  // never destroyed: used from threads at exit
  return *table;
}

DWORD AddEntry(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags) {
  object->AddRef();
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  DWORD cookie = t.nextCookie++;
  // After 0xFFFFFFFF the counter wraps to 0, which is skipped because RegisterInprocClass returns
  // 0 for failure.
  if (t.nextCookie == 0) t.nextCookie = 1;
  t.entries.push_back({clsid, object, context, flags, cookie, GetCurrentThreadId()});
  return cookie;
}

// Removes the entry and hands its reference to the caller, who must release it. Null when the
// cookie is unknown.
IUnknown* TakeEntry(DWORD cookie) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = std::find_if(t.entries.begin(), t.entries.end(),
                         [cookie](const ClassEntry& e) { return e.cookie == cookie; });
  if (it == t.entries.end()) return nullptr;
  IUnknown* object = it->object;
  t.entries.erase(it);
  return object;
}

bool IsUnregistered(REFCLSID clsid) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.unregistered.count(clsid) != 0;
}

// The class table's object for clsid, held; null when none.
IUnknown* FindRegistered(REFCLSID clsid) {
  // The earliest registration wins when a class has several. AddRef happens under the lock, so a
  // revoke on another thread cannot drop the last reference before the caller has its own.
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (const ClassEntry& e : t.entries) {
    if (e.clsid == clsid) {
      e.object->AddRef();
      return e.object;
    }
  }
  return nullptr;
}

// Keeps one load of each InprocServer32 library for the life of the process.
void KeepLibrary(HMODULE module) {
  ClassTable& t = Table();
  bool known;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    known = std::find(t.libraries.begin(), t.libraries.end(), module) != t.libraries.end();
    if (!known) t.libraries.push_back(module);
  }
  // Each successful LoadLibraryW adds a load count. A repeat gives its own back, and the first
  // one, still held, keeps the code mapped.
  if (known) FreeLibrary(module);
}

// Looks the library up in the registry and asks its DllGetClassObject. A key that cannot be opened
// or a value that is not found gives REGDB_E_CLASSNOTREG, which lets CoGetClassObject go on to the
// local server; a bad value or a failed load ends the search with its own error.
HRESULT InprocServerClassObject(REFCLSID clsid, REFIID iid, void** object) {
  std::u16string path = u"CLSID\\" + detail::GuidText(clsid) + u"\\InprocServer32";
  RegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, path, KEY_QUERY_VALUE) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  std::u16string library;
  LONG e = key.QueryString(u"", &library);
  if (e == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  // c_str() would end at an embedded zero and load a different name from the one stored.
  if (e != ERROR_SUCCESS || library.empty() || library.find(u'\0') != std::u16string::npos)
    return REGDB_E_READREGDB;

  HMODULE module = LoadLibraryW(library.c_str());
  if (!module) {
    DWORD error = GetLastError();
    // An error of 0 would turn into S_OK and report success without an object, so it is replaced.
    return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
  }
  KeepLibrary(module);
  // Through void(*)(): the generic function type that converts to any other without a warning.
  auto entry = reinterpret_cast<DllGetClassObjectFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (!entry) return CO_E_ERRORINDLL;
  return entry(clsid, iid, object);
}

constexpr DWORD kKnownContexts = CLSCTX_ALL;

}  // namespace

namespace detail {

std::u16string GuidText(REFGUID guid) {
  // 32 digits, 4 hyphens and 2 braces make 38 characters; the 39th is the terminator, left out of
  // the returned string.
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return std::u16string(text, 38);
}

void SetLocalServerSeams(const LocalServerSeams& seams) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.seams = seams;
}

LocalServerSeams CurrentSeams() {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.seams;
}

}  // namespace detail

// CLSCTX_LOCAL_SERVER is tested first, so a context that combines it with CLSCTX_INPROC_SERVER
// goes wholly to the seam and adds no entry here. Without it, the context must be exactly
// CLSCTX_INPROC_SERVER.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                              DWORD* cookie) {
  detail::EnterPlatformCall();
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!classObject) return E_INVALIDARG;
  if (!detail::ApartmentEntered()) return CO_E_NOTINITIALIZED;
  if (context & CLSCTX_LOCAL_SERVER) {
    detail::LocalServerSeams seams = detail::CurrentSeams();
    if (!seams.registerClassObject) return E_NOTIMPL;  // no local-server runtime in this process
    return seams.registerClassObject(clsid, classObject, flags, cookie);
  }
  if (context != CLSCTX_INPROC_SERVER) return E_INVALIDARG;
  if (flags != REGCLS_MULTIPLEUSE && flags != REGCLS_MULTI_SEPARATE) return E_INVALIDARG;
  *cookie = AddEntry(clsid, classObject, context, flags);
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  detail::EnterPlatformCall();
  if (IUnknown* object = TakeEntry(cookie)) {
    object->Release();  // outside the table's lock: the object may go away now
    return S_OK;
  }
  // A cookie this table does not know may belong to the local-server runtime, so the seam decides.
  detail::LocalServerSeams seams = detail::CurrentSeams();
  if (seams.revokeClassObject) return seams.revokeClassObject(cookie);
  return CO_E_OBJNOTREG;
}

// Search order: the table of refused ids, registered objects, the registry's library, then the
// local-server seam. The in-process steps run only if the context asks for them, and so does the
// seam.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object) {
  detail::EnterPlatformCall();
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // At least one known context bit is required, and no unknown bit is accepted.
  if (serverInfo || (context & ~kKnownContexts) || !(context & kKnownContexts)) return E_INVALIDARG;
  if (!detail::ApartmentEntered()) return CO_E_NOTINITIALIZED;
  if (IsUnregistered(clsid)) return REGDB_E_CLASSNOTREG;

  if (context & CLSCTX_INPROC_SERVER) {
    if (IUnknown* registered = FindRegistered(clsid)) {
      HRESULT hr = registered->QueryInterface(iid, object);
      // A successful QueryInterface added its own reference, so the one from FindRegistered is
      // given back either way.
      registered->Release();
      return hr;
    }
    HRESULT hr = InprocServerClassObject(clsid, iid, object);
    // Only "not registered" falls through to the local server. A library that is registered but
    // fails to load is reported, not bypassed.
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    detail::LocalServerSeams seams = detail::CurrentSeams();
    if (seams.getClassObject) return seams.getClassObject(clsid, iid, object);
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  detail::EnterPlatformCall();
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // Injected failures come before the apartment check, so they apply on a thread that has not
  // entered one too.
  DWORD injected = 0;
  if (detail::ShouldFail("CoCreateInstance", detail::GuidText(clsid), &injected))
    return static_cast<HRESULT>(injected);
  if (!detail::ApartmentEntered()) return CO_E_NOTINITIALIZED;

  // The global interface table is answered here, ahead of the class lookup, so
  // SetClassUnregistered has no effect on it.
  if (clsid == CLSID_StdGlobalInterfaceTable && (context & CLSCTX_INPROC_SERVER)) {
    if (outer) return CLASS_E_NOAGGREGATION;
    return detail::GlobalInterfaceTableObject()->QueryInterface(iid, object);
  }
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PpvArg());
  if (FAILED(hr)) return hr;
  // Catches a class object that reports success but returns a null pointer.
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(outer, iid, object);
}

namespace test {

// Skips the apartment check of CoRegisterClassObject, so a thread can register before
// CoInitializeEx. The entry is otherwise an ordinary one that CoRevokeClassObject can remove.
DWORD RegisterInprocClass(REFCLSID clsid, IClassFactory* factory) {
  if (!factory) return 0;
  return AddEntry(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
}

bool UnregisterInprocClass(DWORD cookie) {
  IUnknown* object = TakeEntry(cookie);
  if (!object) return false;
  object->Release();
  return true;
}

// Entries stay in the table while the id is refused, so passing false makes them reachable again.
void SetClassUnregistered(REFCLSID clsid, bool unregistered) {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (unregistered) {
    t.unregistered.insert(clsid);
  } else {
    t.unregistered.erase(clsid);
  }
}

// Returns a snapshot without the object pointers, so no references need releasing.
std::vector<ClassTableEntry> ListClassTable() {
  ClassTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<ClassTableEntry> out;
  for (const ClassEntry& e : t.entries) out.push_back({e.clsid, e.context, e.flags, e.cookie, e.threadId});
  return out;
}

void InjectCoCreateInstanceResult(HRESULT hr, REFCLSID clsid, int count) {
  FaultRule rule;
  rule.operation = "CoCreateInstance";
  // The rule must carry GuidText's form because CoCreateInstance passes that same text to
  // ShouldFail. GUID_NULL leaves the argument unset.
  if (clsid != GUID_NULL) rule.argument = detail::GuidText(clsid);
  rule.error = static_cast<DWORD>(hr);
  rule.count = count;
  InjectFault(rule);
}

void InjectCoInitializeResult(HRESULT hr, const char16_t* model, int count) {
  FaultRule rule;
  rule.operation = "CoInitializeEx";
  // To match, the model must be u"STA" or u"MTA", the texts CoInitializeEx passes to ShouldFail.
  if (model) rule.argument = model;
  rule.error = static_cast<DWORD>(hr);
  rule.count = count;
  InjectFault(rule);
}

// Entries are swapped out under the lock and released after it. Library handles are forgotten, not
// freed, so the modules stay loaded. The cookie counter and the seams keep their values.
void ResetComRuntime() {
  std::vector<ClassEntry> entries;
  {
    ClassTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    entries.swap(t.entries);
    t.unregistered.clear();
    t.libraries.clear();
  }
  for (ClassEntry& e : entries) e.object->Release();
  detail::ResetGlobalInterfaceTable();
}

}  // namespace test
}  // namespace platform
