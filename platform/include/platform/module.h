// Module frames: the in-process server's (class-object map, DllGetClassObject, DllCanUnloadNow,
// registration through the registrar, DllInstall's per-user switch) and the class-object table of
// a local server's program (register suspended, resume, revoke).
//
// Header-only, like atl.h: each library or program that includes it has its own module state, and
// its lock count is atl::ModuleLock's (living objects plus LockServer locks).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/atl.h"
#include "platform/com.h"
#include "platform/registrar.h"

namespace platform::atl {

// One class of a module: how its class object is made, and what registers it.
struct ClassEntry {
  CLSID clsid;
  HRESULT (*getClassObject)(REFIID iid, void** object);  // ClassObjectOf<T>
  RegistrarScript script;                                 // the class's script (may have no keys)
  RegistrarReplacements replacements;                     // the class's own replacements
  std::vector<GUID> categories;                           // implemented component categories
};

// The class object of T: ClassFactory<T>, which passes an outer unknown on to T::CreateObject
// (aggregation as T allows it).
template <class T>
HRESULT ClassObjectOf(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto factory = ClassFactory<T>::Make();
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(iid, object);
}

// Compares a command line with "user" over five characters, the terminating zero included, without
// regard to case: "USER" is per-user, "users" is not.
inline bool IsPerUserCommandLine(LPCWSTR commandLine) {
  if (!commandLine) return false;
  const char16_t* user = u"user";
  for (int i = 0; i < 5; ++i) {
    char16_t c = commandLine[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != user[i]) return false;
    if (c == 0) break;
  }
  return true;
}

// The in-process server's module.
class DllModule {
 public:
  // appIdScript: the module's own script (its AppID); extraScripts: what type-library and
  // proxy/stub registration write. replacements: the module's, added to every script (the class's
  // own replacements of the same name win).
  DllModule(std::vector<ClassEntry> classes, RegistrarScript appIdScript,
            RegistrarReplacements replacements = {}, std::vector<RegistrarScript> extraScripts = {})
      : classes_(std::move(classes)),
        appIdScript_(std::move(appIdScript)),
        replacements_(std::move(replacements)),
        extraScripts_(std::move(extraScripts)) {}

  // Adds or replaces one of the module's replacements (e.g. MODULE, known only at registration).
  void SetReplacement(std::u16string name, std::u16string value) {
    for (auto& [n, v] : replacements_) {
      if (SameText(n, name)) {
        v = std::move(value);
        return;
      }
    }
    replacements_.emplace_back(std::move(name), std::move(value));
  }
  void SetPerUser(bool perUser) { perUser_ = perUser; }
  bool PerUser() const { return perUser_; }

  // DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE for a class not in the map.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (const ClassEntry& c : classes_)
      if (c.clsid == clsid) return c.getClassObject(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // DllCanUnloadNow: S_FALSE while objects live or LockServer holds the module.
  static HRESULT CanUnloadNow() { return ModuleLock::Count() == 0 ? S_OK : S_FALSE; }

  // DllRegisterServer: the module's script, each class's script and categories, then the extra
  // scripts; the first failure is the answer.
  HRESULT RegisterServer() const {
    HRESULT hr = ApplyRegistrarScript(appIdScript_, true, {}, replacements_, perUser_);
    for (const ClassEntry& c : classes_) {
      if (SUCCEEDED(hr)) hr = ApplyRegistrarScript(c.script, true, c.replacements, replacements_, perUser_);
      if (SUCCEEDED(hr) && !c.categories.empty())
        hr = RegisterClassCategories(c.clsid, c.categories, true, perUser_);
    }
    for (const RegistrarScript& s : extraScripts_)
      if (SUCCEEDED(hr)) hr = ApplyRegistrarScript(s, true, {}, replacements_, perUser_);
    return hr;
  }
  // DllUnregisterServer: the same in reverse (categories before their class's script).
  HRESULT UnregisterServer() const {
    HRESULT hr = S_OK;
    for (auto s = extraScripts_.rbegin(); s != extraScripts_.rend() && SUCCEEDED(hr); ++s)
      hr = ApplyRegistrarScript(*s, false, {}, replacements_, perUser_);
    for (const ClassEntry& c : classes_) {
      if (SUCCEEDED(hr) && !c.categories.empty())
        hr = RegisterClassCategories(c.clsid, c.categories, false, perUser_);
      if (SUCCEEDED(hr)) hr = ApplyRegistrarScript(c.script, false, c.replacements, replacements_, perUser_);
    }
    if (SUCCEEDED(hr)) hr = ApplyRegistrarScript(appIdScript_, false, {}, replacements_, perUser_);
    return hr;
  }
  // DllInstall: "user" switches to per-user registration; install registers and, when that fails,
  // unregisters again; uninstall unregisters.
  HRESULT Install(BOOL install, LPCWSTR commandLine) {
    if (IsPerUserCommandLine(commandLine)) perUser_ = true;
    if (!install) return UnregisterServer();
    HRESULT hr = RegisterServer();
    if (FAILED(hr)) UnregisterServer();
    return hr;
  }

  const std::vector<ClassEntry>& Classes() const { return classes_; }
  const RegistrarReplacements& Replacements() const { return replacements_; }

 private:
  static bool SameText(std::u16string_view a, std::u16string_view b) {
    auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (upper(a[i]) != upper(b[i])) return false;
    return true;
  }

  std::vector<ClassEntry> classes_;
  RegistrarScript appIdScript_;
  RegistrarReplacements replacements_;
  std::vector<RegistrarScript> extraScripts_;
  bool perUser_ = false;
};

// The class-object table of a local server's program: registers the class objects of chosen
// classes for CLSCTX_LOCAL_SERVER on the calling (apartment) thread, resumes and revokes them.
class ServerClassTable {
 public:
  explicit ServerClassTable(std::vector<ClassEntry> classes) : classes_(std::move(classes)) {}
  ~ServerClassTable() { RevokeAll(); }
  ServerClassTable(const ServerClassTable&) = delete;
  ServerClassTable& operator=(const ServerClassTable&) = delete;

  // Registers the entry of clsid with `flags` (REGCLS_MULTIPLEUSE, with REGCLS_SUSPENDED to publish
  // at Resume). S_FALSE when the table has no such class.
  HRESULT Register(REFCLSID clsid, DWORD flags) {
    for (const ClassEntry& c : classes_) {
      if (c.clsid != clsid) continue;
      ComPtr<IUnknown> object;
      HRESULT hr = c.getClassObject(IID_IUnknown, object.PpvArg());
      if (FAILED(hr)) return hr;
      DWORD cookie = 0;
      hr = CoRegisterClassObject(clsid, object.Get(), CLSCTX_LOCAL_SERVER, flags, &cookie);
      if (FAILED(hr)) return hr;
      cookies_.push_back(cookie);
      return S_OK;
    }
    return S_FALSE;
  }
  static HRESULT Resume() { return CoResumeClassObjects(); }
  // Revokes what Register registered; the first failure is the answer.
  HRESULT RevokeAll() {
    HRESULT first = S_OK;
    for (DWORD cookie : cookies_) {
      HRESULT hr = CoRevokeClassObject(cookie);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    cookies_.clear();
    return first;
  }
  std::size_t RegisteredCount() const { return cookies_.size(); }

 private:
  std::vector<ClassEntry> classes_;
  std::vector<DWORD> cookies_;
};

}  // namespace platform::atl
