/*
 * Copies a descriptor's state through its COM interface alone, so the source may be any
 * implementation of it.
 */
#include "DescriptorState.h"

using namespace platform;

namespace pipeline {

HRESULT ReadDescriptor(IUnknown* other, DescriptorState* state) {
  if (other == nullptr) return E_POINTER;
  ComPtr<outside::IRasterBlockDescriptor> descriptor;
  HRESULT hr = other->QueryInterface(outside::IID_IRasterBlockDescriptor, descriptor.PpvArg());
  if (FAILED(hr)) return hr;
  if (!descriptor) return E_NOINTERFACE;
  // Answers collect in a local, so a failure partway leaves *state as it was.
  DescriptorState read;
  for (LONG p = 0; p < outside::kRasterPropertyCount; ++p) {
    hr = descriptor->GetProperty(p, &read.properties[static_cast<size_t>(p)]);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr = descriptor->GetErrorCode(&read.errorCode))) return hr;
  if (FAILED(hr = descriptor->GetBoundary(&read.boundary))) return hr;
  BSTR text = nullptr;
  if (FAILED(hr = descriptor->GetMetadata(&text))) return hr;
  read.hasMetadata = text != nullptr;
  // The BSTR carries its own length, so text with embedded null characters is kept whole.
  if (text) read.metadata.assign(text, SysStringLen(text));
  SysFreeString(text);
  *state = std::move(read);
  return S_OK;
}

}  // namespace pipeline
