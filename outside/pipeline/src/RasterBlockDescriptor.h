// A descriptor on its own (the scratch descriptor a reader fills before copying it to a block).
#pragma once

#include <mutex>

#include "DescriptorState.h"
#include "platform/atl.h"

namespace pipeline {

// Holds its values in the object itself, so it needs no buffer and no current block.
// RasterBlocks::CopyFrom can read it through IRasterBlockDescriptor.
class RasterBlockDescriptor final
    : public platform::atl::ComObject<RasterBlockDescriptor, outside::IRasterBlockDescriptor> {
 public:
  platform::HRESULT STDMETHODCALLTYPE GetProperty(platform::LONG property, platform::LONG* value) override;
  platform::HRESULT STDMETHODCALLTYPE SetProperty(platform::LONG property, platform::LONG value) override;
  platform::HRESULT STDMETHODCALLTYPE SetErrorCode(platform::LONG code) override;
  platform::HRESULT STDMETHODCALLTYPE SetBoundary(platform::LONG level) override;
  platform::HRESULT STDMETHODCALLTYPE CopyFrom(platform::IUnknown* other) override;
  platform::HRESULT STDMETHODCALLTYPE SetMetadata(platform::LPCWSTR text) override;
  platform::HRESULT STDMETHODCALLTYPE GetErrorCode(platform::LONG* code) override;
  platform::HRESULT STDMETHODCALLTYPE GetBoundary(platform::LONG* level) override;
  // Succeeds with a null text when no metadata is set.
  platform::HRESULT STDMETHODCALLTYPE GetMetadata(platform::BSTR* text) override;

 private:
  // Guards state_. It is not recursive, so code holding it must not call back into this object's
  // own methods.
  std::mutex lock_;
  DescriptorState state_;
};

}  // namespace pipeline
