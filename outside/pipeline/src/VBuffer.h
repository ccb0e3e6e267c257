// The named shared buffer: a memory-backed file mapping whose first 64 bytes record the buffer's
// usable size, so that a process opening it by name learns the size; the usable bytes follow.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "outside/PipelineFramework.h"
#include "platform/atl.h"
#include "platform/sync.h"

namespace pipeline {

class VBuffer;

// How the other framework objects reach the buffer behind its interfaces.
inline constexpr platform::IID IID_IVBufferInternal = platform::MakeGuid("{5D0C2F4E-7A51-4B9E-9C3D-1E8F60A2B7C4}");
struct IVBufferInternal : platform::IUnknown {
  virtual VBuffer* Self() = 0;

 protected:
  ~IVBufferInternal() = default;
};

// Usable bytes of one buffer at most: the mapping's size fits a 32-bit number.
constexpr platform::LONG kMaxBufferSize = 0x7FFF0000;
constexpr platform::ULONG kBufferHeaderSize = 64;
// The answer for a buffer or block table whose recorded layout does not hold together.
constexpr platform::HRESULT kInvalidData = platform::HRESULT_FROM_WIN32(13);  // ERROR_INVALID_DATA

class VBuffer final : public platform::atl::ComObject<VBuffer, outside::IVBuffer, outside::IBufferName,
                                                      IVBufferInternal> {
 public:
  VBuffer() = default;
  ~VBuffer() override;

  platform::HRESULT STDMETHODCALLTYPE Create(platform::LONG size, platform::LPCWSTR name) override;
  platform::HRESULT STDMETHODCALLTYPE SetName(platform::LPCWSTR name) override;
  platform::HRESULT STDMETHODCALLTYPE GetName(platform::BSTR* name) override;
  platform::HRESULT STDMETHODCALLTYPE GetSize(platform::LONG* size) override;
  platform::HRESULT STDMETHODCALLTYPE MapRegion(platform::LONG offset, platform::LONG size,
                                                platform::BYTE** pointer) override;
  platform::HRESULT STDMETHODCALLTYPE UnmapRegion(platform::BYTE* pointer) override;
  VBuffer* Self() override { return this; }

  // For the framework's own bookkeeping: like MapRegion and UnmapRegion, without forced results.
  platform::HRESULT MapInternal(platform::LONG offset, platform::LONG size, platform::BYTE** pointer);
  platform::HRESULT UnmapInternal(platform::BYTE* pointer);
  // 0 without a buffer.
  platform::LONG Size();

 private:
  platform::HRESULT Forced(const char* operation, platform::HRESULT* hr);
  platform::HRESULT MapLocked(platform::LONG offset, platform::LONG size, platform::BYTE** pointer);
  platform::HRESULT ReleaseRegionLocked(platform::BYTE* pointer);
  void ReleaseLocked();

  std::mutex lock_;
  platform::UniqueHandle mapping_;
  std::u16string name_;
  platform::LONG size_ = 0;
  void* view_ = nullptr;                         // the whole buffer, once mapped
  bool opened_ = false;                          // opened by name (SetName), not made here
  std::map<platform::BYTE*, unsigned> regions_;  // pointer handed out -> maps not yet unmapped
};

}  // namespace pipeline

namespace platform {
template <>
struct InterfaceId<pipeline::IVBufferInternal> {
  static constexpr const IID& value = pipeline::IID_IVBufferInternal;
};
}  // namespace platform
