// The COM runtime: interfaces, apartments, activation, the global interface table, monikers.
//
// Interfaces are abstract classes whose virtual methods sit in COM method order, so callers that go
// by position in the method table find the same slots. This is the in-process part: the class table
// of this process, InprocServer32 libraries through the loader, apartments per thread. Activation of
// local servers and calls across processes are added by the local-server runtime through the seams at
// the end of this header.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/base.h"
#include "platform/guid.h"
#include "platform/oleauto.h"

#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

namespace platform {

// ---- HRESULTs of the runtime not in base.h ----
constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5u);

using LCID = DWORD;
using DISPID = LONG;
using SCODE = LONG;

// ---- IUnknown ----
inline constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go away through Release
};
using LPUNKNOWN = IUnknown*;

// The IID of an interface type, for ComPtr and the class-library helpers. Every interface that is
// used with them specialises it: template <> struct InterfaceId<IFoo> { static constexpr const IID&
// value = IID_IFoo; };
template <class T>
struct InterfaceId;

template <>
struct InterfaceId<IUnknown> {
  static constexpr const IID& value = IID_IUnknown;
};

// ---- IDispatch ----
inline constexpr IID IID_IDispatch = MakeGuid("00020400-0000-0000-C000-000000000046");

struct ITypeInfo;  // type information is not offered: GetTypeInfo answers E_NOTIMPL

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                           UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};

template <>
struct InterfaceId<IDispatch> {
  static constexpr const IID& value = IID_IDispatch;
};

// ---- IClassFactory ----
inline constexpr IID IID_IClassFactory = MakeGuid("00000001-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

template <>
struct InterfaceId<IClassFactory> {
  static constexpr const IID& value = IID_IClassFactory;
};

// ---- Connection points ----
inline constexpr IID IID_IConnectionPointContainer = MakeGuid("B196B284-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IEnumConnectionPoints = MakeGuid("B196B285-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IConnectionPoint = MakeGuid("B196B286-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IEnumConnections = MakeGuid("B196B287-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** cpc) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

template <>
struct InterfaceId<IConnectionPoint> {
  static constexpr const IID& value = IID_IConnectionPoint;
};
template <>
struct InterfaceId<IConnectionPointContainer> {
  static constexpr const IID& value = IID_IConnectionPointContainer;
};

// ---- Global interface table ----
inline constexpr IID IID_IGlobalInterfaceTable = MakeGuid("00000146-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = MakeGuid("00000323-0000-0000-C000-000000000046");

struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* object, REFIID iid,
                                                              DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};

template <>
struct InterfaceId<IGlobalInterfaceTable> {
  static constexpr const IID& value = IID_IGlobalInterfaceTable;
};

// ---- Monikers ----
// The system only parses class monikers and binds them to their class object, so these two carry
// the members it calls; no caller outside this process relies on their slot layout.
inline constexpr IID IID_IBindCtx = MakeGuid("0000000E-0000-0000-C000-000000000046");
inline constexpr IID IID_IMoniker = MakeGuid("0000000F-0000-0000-C000-000000000046");

struct IBindCtx : IUnknown {
 protected:
  ~IBindCtx() = default;
};

struct IMoniker : IUnknown {
  // The moniker's object, asked for `iid`; a class moniker gives its class object, made in this
  // process. `ctx` must be given, `toLeft` must be null.
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* ctx, IMoniker* toLeft, REFIID iid,
                                                 void** object) = 0;

 protected:
  ~IMoniker() = default;
};

template <>
struct InterfaceId<IBindCtx> {
  static constexpr const IID& value = IID_IBindCtx;
};
template <>
struct InterfaceId<IMoniker> {
  static constexpr const IID& value = IID_IMoniker;
};

// ---- Apartments ----
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

// COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED (COINIT_DISABLE_OLE1DDE may be added). S_OK the
// first time on a thread, S_FALSE when it already is in that model (each success needs its
// CoUninitialize), RPC_E_CHANGED_MODE when it is in the other. The single-threaded model makes the
// thread's message queue exist, since calls to its objects arrive as messages.
PLATFORM_API HRESULT CoInitializeEx(void* reserved, DWORD model);
// The single-threaded model.
PLATFORM_API HRESULT CoInitialize(void* reserved);
// Undoes one successful initialisation; the last one takes the thread out of its apartment.
PLATFORM_API void CoUninitialize();

// ---- Activation ----
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

// The in-process search: this process's class table first, then HKCR\CLSID\{clsid}\InprocServer32
// (default value = library path) through the loader and the library's DllGetClassObject. With
// CLSCTX_LOCAL_SERVER in the context a class with no in-process server is asked of the local-server
// runtime. Nothing found gives REGDB_E_CLASSNOTREG; a thread without COM gets CO_E_NOTINITIALIZED.
PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                                      void** object);
// CoGetClassObject, then IClassFactory::CreateInstance(outer, iid) (the outer unknown is passed on).
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                      void** object);
// Puts a class object into this process's class table for CLSCTX_INPROC_SERVER (REGCLS_MULTIPLEUSE
// or REGCLS_MULTI_SEPARATE). The table holds a reference until CoRevokeClassObject. Registration for
// other contexts goes to the local-server runtime (LocalServerSeams); without it E_NOTIMPL.
PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context,
                                           DWORD flags, DWORD* cookie);
// Unknown cookie: CO_E_OBJNOTREG.
PLATFORM_API HRESULT CoRevokeClassObject(DWORD cookie);
// Publishes every class object this process registered with REGCLS_SUSPENDED (local servers).
PLATFORM_API HRESULT CoResumeClassObjects();

// Process-wide call security of a server: the arguments are recorded (test/comserver.h); the
// second call in a process gives RPC_E_TOO_LATE.
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD EOAC_NONE = 0;
struct SOLE_AUTHENTICATION_SERVICE;
PLATFORM_API HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServiceCount,
                                          SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1,
                                          DWORD authnLevel, DWORD impLevel, void* authList,
                                          DWORD capabilities, void* reserved3);

// The task allocator: one per process. CoTaskMemFree takes null.
PLATFORM_API void* CoTaskMemAlloc(SIZE_T bytes);
PLATFORM_API void CoTaskMemFree(void* block);

// ---- Monikers ----
PLATFORM_API HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ctx);
// "Session:Console!clsid:" or "Session:0!clsid:" followed by the class id without braces (hex in
// either case) and nothing else; other texts give MK_E_SYNTAX. *eaten receives the characters
// taken (all on success, 0 on failure).
PLATFORM_API HRESULT MkParseDisplayName(IBindCtx* ctx, LPCOLESTR name, ULONG* eaten, IMoniker** moniker);

// ---- COM error ----
// The exception that wrappers raise for a failing HRESULT, with an optional description.
class PLATFORM_API ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr, std::u16string description = {});
  ~ComError() override;
  HRESULT Error() const noexcept { return hr_; }
  const std::u16string& Description() const noexcept { return description_; }
  const char* what() const noexcept override;

 private:
  HRESULT hr_;
  std::u16string description_;
  char what_[40];
};

// Throws ComError when hr failed; answers hr otherwise.
inline HRESULT ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw ComError(hr);
  return hr;
}

// ---- Smart pointer ----
// Holds one reference to an interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases the held reference and answers the slot for an out parameter.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T** GetAddressOf() { return &p_; }
  void** PpvArg() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface for U (InterfaceId<U>).
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!out) return E_POINTER;
    if (!p_) {
      out->Reset();
      return E_POINTER;
    }
    return p_->QueryInterface(InterfaceId<U>::value, out->PpvArg());
  }
  // A new reference for an out parameter.
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// CoCreateInstance for an interface type: CreateInstance<IFoo>(clsid, CLSCTX_ALL, &ptr).
template <class T>
HRESULT CreateInstance(REFCLSID clsid, DWORD context, ComPtr<T>* out, IUnknown* outer = nullptr) {
  if (!out) return E_POINTER;
  return CoCreateInstance(clsid, outer, context, InterfaceId<T>::value, out->PpvArg());
}

}  // namespace platform

namespace platform::detail {

// The apartment of the calling thread.
enum class ApartmentKind { kNone, kSingleThreaded, kMultiThreaded };
PLATFORM_API ApartmentKind CurrentApartment();

// Where the local-server runtime plugs in. Each member may stay null; the in-process runtime then
// answers REGDB_E_CLASSNOTREG for local activation and E_NOTIMPL for local registration. Calls to
// objects of a single-threaded apartment are delivered by that runtime to the registering thread
// with PostThreadTask; the thread id recorded with a class-table entry or a global-table entry says
// which thread that is.
struct LocalServerSeams {
  // CLSCTX_LOCAL_SERVER activation of a class with no in-process server.
  HRESULT (*getClassObject)(REFCLSID clsid, REFIID iid, void** object) = nullptr;
  // CoRegisterClassObject with CLSCTX_LOCAL_SERVER (flags as given); answers the cookie.
  HRESULT (*registerClassObject)(REFCLSID clsid, IUnknown* classObject, DWORD flags,
                                 DWORD* cookie) = nullptr;
  // CoRevokeClassObject of a cookie the in-process table does not hold.
  HRESULT (*revokeClassObject)(DWORD cookie) = nullptr;
  // GetInterfaceFromGlobal from another apartment than a single-threaded one that registered the
  // object: makes what the caller may use. Null: the object itself is handed out.
  HRESULT (*crossApartment)(IUnknown* object, REFIID iid, DWORD ownerThreadId, void** out) = nullptr;
};
PLATFORM_API void SetLocalServerSeams(const LocalServerSeams& seams);

}  // namespace platform::detail
