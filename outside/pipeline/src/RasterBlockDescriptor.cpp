/*
 * Keeps one descriptor's properties, codes and metadata in memory behind a mutex. Methods first
 * ask for a forced result, which ends the call before the state is touched, then check the
 * property index where there is one, and take the lock only for the access itself. CopyFrom
 * replaces the whole state at once, so readers see either the old descriptor or the new one.
 */
#include "RasterBlockDescriptor.h"

#include "InjectedResult.h"

using namespace platform;

namespace pipeline {
namespace {

// Joins the class and method names into the operation a fault rule matches, such as
// RasterBlockDescriptor.GetProperty. When it returns false, *hr has not been set.
bool Forced(const char* method, HRESULT* hr) {
  std::string op = "RasterBlockDescriptor.";
  op += method;
  return InjectedResult(op, u"", hr);
}

}  // namespace

HRESULT RasterBlockDescriptor::GetProperty(LONG property, LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  HRESULT hr;
  if (Forced("GetProperty", &hr)) return hr;
  if (!IsRasterProperty(property)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  *value = state_.properties[static_cast<size_t>(property)];
  return S_OK;
}

HRESULT RasterBlockDescriptor::SetProperty(LONG property, LONG value) {
  HRESULT hr;
  if (Forced("SetProperty", &hr)) return hr;
  if (!IsRasterProperty(property)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  state_.properties[static_cast<size_t>(property)] = value;
  return S_OK;
}

HRESULT RasterBlockDescriptor::SetErrorCode(LONG code) {
  HRESULT hr;
  if (Forced("SetErrorCode", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  state_.errorCode = code;
  return S_OK;
}

HRESULT RasterBlockDescriptor::SetBoundary(LONG level) {
  HRESULT hr;
  if (Forced("SetBoundary", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  state_.boundary = level;
  return S_OK;
}

HRESULT RasterBlockDescriptor::CopyFrom(IUnknown* other) {
  HRESULT hr;
  if (Forced("CopyFrom", &hr)) return hr;
  DescriptorState read;
  hr = ReadDescriptor(other, &read);  // outside the lock: `other` may be this object
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  // The state is replaced only after the whole read succeeded; a failed read leaves this
  // descriptor unchanged.
  state_ = std::move(read);
  return S_OK;
}

HRESULT RasterBlockDescriptor::SetMetadata(LPCWSTR text) {
  HRESULT hr;
  if (Forced("SetMetadata", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  // The flag keeps a null text apart from an empty one, which the string alone could not do.
  state_.hasMetadata = text != nullptr;
  state_.metadata = text ? text : u"";
  return S_OK;
}

HRESULT RasterBlockDescriptor::GetErrorCode(LONG* code) {
  if (code == nullptr) return E_POINTER;
  HRESULT hr;
  if (Forced("GetErrorCode", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  *code = state_.errorCode;
  return S_OK;
}

HRESULT RasterBlockDescriptor::GetBoundary(LONG* level) {
  if (level == nullptr) return E_POINTER;
  HRESULT hr;
  if (Forced("GetBoundary", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  *level = state_.boundary;
  return S_OK;
}

HRESULT RasterBlockDescriptor::GetMetadata(BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  HRESULT hr;
  if (Forced("GetMetadata", &hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  // Having no metadata is a success with a null text, so callers must test the pointer as well as
  // the result. Otherwise the caller owns the BSTR and frees it.
  if (!state_.hasMetadata) return S_OK;
  *text = SysAllocStringLen(state_.metadata.data(), static_cast<UINT>(state_.metadata.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

}  // namespace pipeline
