// OLE Automation types: BSTR, VARIANT, SAFEARRAY of bytes, VARIANT_BOOL, with RAII owners.
//
// The layouts are the Windows x64 ones, since callers read and write these by byte offset and the
// marshalling copies them raw. One allocator per process (this library) serves every module, so any
// module may free what another allocated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base.h"
#include "platform/guid.h"

namespace platform {

struct IUnknown;
struct IDispatch;

// ---- BSTR: a 32-bit byte count before the pointer, char16_t text, a terminating zero. ----
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

// A null text gives a null BSTR.
PLATFORM_API BSTR SysAllocString(LPCOLESTR text);
// `length` characters; a null text gives a zero-filled string of that length.
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` bytes (may be odd); a null source gives zero-filled bytes. Two zero bytes follow.
PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR source, UINT bytes);
// Replaces *bstr with a copy of text (the old string is freed); FALSE when out of memory, *bstr kept.
PLATFORM_API INT SysReAllocString(BSTR* bstr, LPCOLESTR text);
// Null allowed.
PLATFORM_API void SysFreeString(BSTR bstr);
// Characters / bytes; 0 for a null BSTR, which is the empty text.
PLATFORM_API UINT SysStringLen(BSTR bstr);
PLATFORM_API UINT SysStringByteLen(BSTR bstr);

// ---- HRESULTs of OLE Automation ----
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

// ---- VARIANT_BOOL ----
using VARIANT_BOOL = SHORT;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---- SAFEARRAY (one dimension of bytes is the case the system uses) ----
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;
static_assert(offsetof(SAFEARRAY, cDims) == 0);
static_assert(offsetof(SAFEARRAY, fFeatures) == 2);
static_assert(offsetof(SAFEARRAY, cbElements) == 4);
static_assert(offsetof(SAFEARRAY, cLocks) == 8);
static_assert(offsetof(SAFEARRAY, pvData) == 16);
static_assert(offsetof(SAFEARRAY, rgsabound) == 24);
static_assert(offsetof(SAFEARRAY, rgsabound) + offsetof(SAFEARRAYBOUND, lLbound) == 28);
static_assert(sizeof(SAFEARRAY) == 32);

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;

using VARTYPE = USHORT;

// Only VT_UI1 with one dimension; anything else gives null.
PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds);
PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Descriptor and data as a caller builds them by hand (cDims 1 only): the descriptor is zero-filled
// with cDims set; the data is zero-filled, cbElements * cElements bytes.
PLATFORM_API HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** out);
PLATFORM_API HRESULT SafeArrayAllocData(SAFEARRAY* psa);
// Null allowed. A locked array gives DISP_E_ARRAYISLOCKED and is kept. Data of FADF_AUTO,
// FADF_STATIC or FADF_EMBEDDED arrays belongs to someone else and is not freed.
PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
PLATFORM_API HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
PLATFORM_API HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
// A deep copy with its own descriptor and data.
PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound);
PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound);

// ---- VARIANT: 24 bytes, vt at 0, reserved words at 2-7, data at 8-23. ----
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_ARRAY = 0x2000;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    USHORT uiVal;
    ULONG ulVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    void* byref;
    BYTE raw[16];
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, vt) == 0);
static_assert(offsetof(VARIANT, wReserved1) == 2);
static_assert(offsetof(VARIANT, lVal) == 8);
static_assert(offsetof(VARIANT, bstrVal) == 8);
static_assert(offsetof(VARIANT, parray) == 8);

// vt = VT_EMPTY; the rest is untouched, as on Windows.
PLATFORM_API void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, array) or releases its interface, then vt = VT_EMPTY. Types
// other than those above give DISP_E_BADVARTYPE and leave the variant as it was.
PLATFORM_API HRESULT VariantClear(VARIANT* v);
// Clears dest, then copies src deeply (new BSTR, new array, AddRef on interfaces).
PLATFORM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// ---- RAII owners ----

// Owns one BSTR. A null BStr is the empty text.
class PLATFORM_API BStr {
 public:
  BStr() = default;
  explicit BStr(std::u16string_view text);
  explicit BStr(LPCOLESTR text);
  BStr(const BStr& other);
  BStr(BStr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
  BStr& operator=(const BStr& other);
  BStr& operator=(BStr&& other) noexcept;
  ~BStr() { SysFreeString(bstr_); }

  // Takes ownership of an existing BSTR / gives it up.
  static BStr Attach(BSTR bstr);
  BSTR Detach() { return std::exchange(bstr_, nullptr); }
  // Frees the held string and answers the slot for an out parameter.
  BSTR* Out();

  BSTR Get() const { return bstr_; }
  operator BSTR() const { return bstr_; }
  // A new BSTR the caller owns (null for a null BStr).
  BSTR Copy() const;
  UINT Length() const { return SysStringLen(bstr_); }
  bool IsNull() const { return bstr_ == nullptr; }
  std::u16string_view View() const { return {bstr_ ? bstr_ : u"", Length()}; }
  std::u16string Str() const { return std::u16string(View()); }

 private:
  BSTR bstr_ = nullptr;
};

// Owns one VARIANT (cleared in the destructor). Layout-identical to VARIANT.
class PLATFORM_API Variant : public VARIANT {
 public:
  Variant() : VARIANT{} { VariantInit(this); }
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(this); }

  static Variant FromI4(LONG value);
  static Variant FromUI4(ULONG value);
  static Variant FromBool(bool value);
  // Takes a copy of the text.
  static Variant FromText(std::u16string_view text);
  // A one-dimensional VT_ARRAY | VT_UI1 with a copy of the bytes; VT_EMPTY when out of memory.
  static Variant FromBytes(const void* data, ULONG size);

  // Clears the held value and answers the raw VARIANT for an out parameter.
  VARIANT* Out();
  // Gives up the value to a raw VARIANT that the caller then owns; this becomes VT_EMPTY.
  VARIANT Detach();
};
static_assert(sizeof(Variant) == sizeof(VARIANT));

}  // namespace platform
