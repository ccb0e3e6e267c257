// The progress object a front end hands to a source module; the front end sets the cancel.
#pragma once

#include <atomic>

#include "outside/PipelineFramework.h"
#include "platform/atl.h"

namespace pipeline {

class PipelineProgress;

inline constexpr platform::IID IID_IPipelineProgressInternal =
    platform::MakeGuid("{A4E7C1B2-3F56-4D89-8E0A-B7C6D5E4F321}");
struct IPipelineProgressInternal : platform::IUnknown {
  virtual void SetCancelled(bool cancelled) = 0;

 protected:
  ~IPipelineProgressInternal() = default;
};

}  // namespace pipeline

namespace platform {
template <>
struct InterfaceId<pipeline::IPipelineProgressInternal> {
  static constexpr const IID& value = pipeline::IID_IPipelineProgressInternal;
};
}  // namespace platform

namespace pipeline {

class PipelineProgress final
    : public platform::atl::ComObject<PipelineProgress, outside::IPipelineProgress, IPipelineProgressInternal> {
 public:
  platform::HRESULT STDMETHODCALLTYPE IsCancelled(platform::VARIANT_BOOL* cancelled) override;
  void SetCancelled(bool cancelled) override { cancelled_.store(cancelled); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace pipeline
