// SAFEARRAY of bytes, one dimension. Descriptors and data come from the task allocator, so an array
// a caller assembled with SafeArrayAllocDescriptor/SafeArrayAllocData is freed by VariantClear.
#include <cstring>
#include <limits>

#include "platform/com.h"
#include "platform/oleauto.h"

namespace platform {
namespace {

// Feature bits that mark pvData as memory the task allocator does not own. SafeArrayDestroyData
// leaves such data alone, and SafeArrayCopy drops the bits because its copy has its own block.
constexpr USHORT kForeignData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

// Multiplies in 64 bits so the size cannot wrap: 0x10000 elements of 0x10000 bytes make
// 4294967296, one over the limit, and are refused, where a 32-bit product would come out as 0.
bool DataBytes(const SAFEARRAY* psa, std::size_t* bytes) {
  if (psa->cDims != 1) return false;
  unsigned long long total =
      static_cast<unsigned long long>(psa->cbElements) * psa->rgsabound[0].cElements;
  if (total > std::numeric_limits<std::uint32_t>::max()) return false;
  *bytes = static_cast<std::size_t>(total);
  return true;
}

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (cDims != 1) return E_INVALIDARG;
  auto* psa = static_cast<SAFEARRAY*>(CoTaskMemAlloc(sizeof(SAFEARRAY)));
  if (!psa) return E_OUTOFMEMORY;
  std::memset(psa, 0, sizeof(SAFEARRAY));
  psa->cDims = static_cast<USHORT>(cDims);
  *out = psa;
  return S_OK;
}

// cbElements and the bound must be set first, since the size is derived from them. Call it once
// per descriptor: an earlier pvData is overwritten, not freed.
HRESULT SafeArrayAllocData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  std::size_t bytes = 0;
  if (!DataBytes(psa, &bytes)) return E_INVALIDARG;
  void* data = CoTaskMemAlloc(bytes);
  if (!data) return E_OUTOFMEMORY;
  std::memset(data, 0, bytes);
  psa->pvData = data;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
  if (vt != VT_UI1 || cDims != 1 || !bounds) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptor(cDims, &psa))) return nullptr;
  psa->cbElements = 1;
  psa->rgsabound[0] = bounds[0];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Foreign data is only detached, not freed. Clearing pvData makes a second call harmless.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  if (!(psa->fFeatures & kForeignData)) CoTaskMemFree(psa->pvData);
  psa->pvData = nullptr;
  return S_OK;
}

// Frees the descriptor alone and does not look at pvData, so the data must be destroyed first or
// be owned elsewhere.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  CoTaskMemFree(psa);
  return S_OK;
}

// Data goes first because pvData is reachable only through the descriptor. A locked array fails at
// that step and stays whole.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return S_OK;
  std::size_t bytes = 0;
  if (!DataBytes(psa, &bytes)) return E_INVALIDARG;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  copy->fFeatures = static_cast<USHORT>(psa->fFeatures & ~kForeignData);
  copy->cbElements = psa->cbElements;
  copy->rgsabound[0] = psa->rgsabound[0];
  hr = SafeArrayAllocData(copy);
  if (FAILED(hr)) {
    SafeArrayDestroyDescriptor(copy);
    return hr;
  }
  // A source without data leaves the copy zero-filled by SafeArrayAllocData.
  if (bytes && psa->pvData) std::memcpy(copy->pvData, psa->pvData, bytes);
  *out = copy;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  // One more lock would wrap the count to 0 and make a locked array look free to destroy.
  if (psa->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++psa->cLocks;
  *data = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  // Dimensions are numbered from 1, so 1 is the only index that passes.
  if (dim < 1 || dim > psa->cDims || psa->cDims != 1) return DISP_E_BADINDEX;
  *bound = psa->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound) {
  if (!psa || !bound) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims || psa->cDims != 1) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 0 with 5 elements gives 4, and with no elements
  // gives -1, one below the lower bound.
  long long upper = static_cast<long long>(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1;
  *bound = static_cast<LONG>(upper);
  return S_OK;
}

}  // namespace platform
