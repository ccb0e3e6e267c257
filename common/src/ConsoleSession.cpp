/*
 * Creates COM objects in the session at the machine's console and finds the name of the user
 * there. Creation builds a session moniker from the class id, binds it to a class factory and asks
 * that for the object; the name lookup falls back step by step and never returns an empty text.
 */
#include "common/ConsoleSession.h"

#include "platform/com.h"
#include "platform/loader.h"
#include "platform/system.h"

using namespace platform;

HRESULT CreateInstanceInConsoleSession(REFCLSID clsid, REFIID iid, void** out) {
  if (out) *out = nullptr;
  // Windows NT 4 and 2000 name the console session 0; every later version has the "Console" name.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A failed version query counts as a later system; 5.0 gives session 0, 5.1 the "Console" name.
  bool sessionZero = GetVersionExW(&version) &&
                     (version.dwMajorVersion < 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion == 0));
  std::u16string name = sessionZero ? u"Session:0!clsid:" : u"Session:Console!clsid:";
  WCHAR text[40];
  int length = StringFromGUID2(clsid, text, 40);
  // Also keeps the subtraction below from wrapping; a full GUID gives 39, so 36 characters are
  // appended.
  if (length < 3) return E_INVALIDARG;
  name.append(text + 1, static_cast<size_t>(length) - 3);  // without the braces and terminator

  IBindCtx* context = nullptr;
  HRESULT hr = CreateBindCtx(0, &context);
  if (FAILED(hr)) return hr;
  IMoniker* moniker = nullptr;
  ULONG eaten = 0;
  hr = MkParseDisplayName(context, name.c_str(), &eaten, &moniker);
  if (SUCCEEDED(hr)) {
    IClassFactory* factory = nullptr;
    // The session prefix takes effect here: the factory comes from that session, so its objects do
    // too.
    hr = moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr)) {
      hr = factory->CreateInstance(nullptr, iid, out);
      factory->Release();
    }
    moniker->Release();
  }
  context->Release();
  return hr;
}

std::u16string GetConsoleUserName() {
  using QueryFn = BOOL (*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
  using FreeFn = void (*)(LPVOID);
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session != NO_CONSOLE_SESSION) {
    if (HMODULE wts = LoadLibraryW(u"Wtsapi32.dll")) {
      auto query = reinterpret_cast<QueryFn>(GetProcAddress(wts, "WTSQuerySessionInformationW"));
      auto release = reinterpret_cast<FreeFn>(GetProcAddress(wts, "WTSFreeMemory"));
      std::u16string name;
      // Without the matching release the answer could not be freed, so both must be there.
      if (query && release) {
        LPWSTR answer = nullptr;
        DWORD bytes = 0;
        if (query(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &answer, &bytes) && answer) {
          name = answer;
          release(answer);
        }
      }
      FreeLibrary(wts);
      // An empty answer, as when nobody is logged on at the console, falls through to the caller's
      // own account.
      if (!name.empty()) return name;
    }
  }
  WCHAR user[260] = {};
  DWORD size = 260;
  if (GetUserNameW(user, &size) && user[0]) return user;
  return u"USER";
}
