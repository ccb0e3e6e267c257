/*
 * Clears, copies and wraps tagged values, where vt decides what the payload owns: a string, an
 * interface reference, a byte array or nothing. VariantClear gives that up and VariantCopy
 * duplicates it; both refuse a tag outside the known set. The Variant class copies through these
 * two and moves by copying raw bytes, then marking the source VT_EMPTY so that one owner remains.
 */
#include <cstring>

#include "platform/com.h"
#include "platform/oleauto.h"

namespace platform {
namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// These payloads own nothing, so copying the bytes copies the value and clearing needs only the
// tag.
bool IsScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI1:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

bool IsKnown(VARTYPE vt) {
  return IsScalar(vt) || vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == kByteArray;
}

}  // namespace

// Sets the tag alone. Raw storage needs this before VariantClear, which would otherwise act on a
// random vt.
void VariantInit(VARIANT* v) {
  if (v) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!IsKnown(v->vt)) return DISP_E_BADVARTYPE;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
      if (v->pdispVal) v->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (v->punkVal) v->punkVal->Release();
      break;
    case kByteArray: {
      HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;  // a locked array stays with the variant
      break;
    }
    default:
      break;
  }
  // The payload bytes stay behind; the tag alone keeps a second clear from releasing them again.
  v->vt = VT_EMPTY;
  return S_OK;
}

// The destination is cleared before the duplicate is made, so a failed duplication leaves it
// VT_EMPTY with its old value gone. If the clear itself fails, it keeps its value.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!IsKnown(src->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  // Work on a local so that the destination never holds the source's own string or array pointer.
  std::memcpy(&copy, src, sizeof(VARIANT));
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        // Copying by byte count keeps embedded zeros and an odd trailing byte.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src->bstrVal),
                                             SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_DISPATCH:
      if (src->pdispVal) src->pdispVal->AddRef();
      break;
    case VT_UNKNOWN:
      if (src->punkVal) src->punkVal->AddRef();
      break;
    case kByteArray:
      hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
      break;
    default:
      break;
  }
  std::memcpy(dest, &copy, sizeof(VARIANT));
  return S_OK;
}

// ---- Variant ----

Variant::Variant(const Variant& other) : VARIANT{} {
  VariantInit(this);
  // The result is dropped: when the copy fails, this variant stays VT_EMPTY.
  VariantCopy(this, &other);
}

Variant::Variant(Variant&& other) noexcept : VARIANT{} {
  std::memcpy(static_cast<VARIANT*>(this), static_cast<const VARIANT*>(&other), sizeof(VARIANT));
  other.vt = VT_EMPTY;
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) VariantCopy(this, &other);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), static_cast<const VARIANT*>(&other), sizeof(VARIANT));
    other.vt = VT_EMPTY;
  }
  return *this;
}

Variant Variant::FromI4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

Variant Variant::FromUI4(ULONG value) {
  Variant v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

Variant Variant::FromBool(bool value) {
  Variant v;
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot be stored as it is.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::FromText(std::u16string_view text) {
  Variant v;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // The tag is set only once the string exists; a failed allocation returns an empty variant.
  if (v.bstrVal) v.vt = VT_BSTR;
  return v;
}

// Null data with a nonzero size yields a zero-filled array of that size; a failed allocation
// yields VT_EMPTY.
Variant Variant::FromBytes(const void* data, ULONG size) {
  Variant v;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, size);
  if (!psa) return v;
  if (size && data) std::memcpy(psa->pvData, data, size);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = psa;
  return v;
}

// Clears first because a callee writes over the variant without releasing the old value.
VARIANT* Variant::Out() {
  VariantClear(this);
  return this;
}

// Ownership moves to the returned VARIANT, which the caller must pass to VariantClear.
VARIANT Variant::Detach() {
  VARIANT raw;
  std::memcpy(&raw, static_cast<const VARIANT*>(this), sizeof(VARIANT));
  vt = VT_EMPTY;
  return raw;
}

}  // namespace platform
