// What a block descriptor holds, and reading it from any descriptor through its interface.
#pragma once

#include <array>
#include <string>

#include "outside/PipelineFramework.h"

namespace pipeline {

struct DescriptorState {
  std::array<platform::LONG, outside::kRasterPropertyCount> properties{};
  platform::LONG errorCode = 0;
  platform::LONG boundary = 0;
  bool hasMetadata = false;
  std::u16string metadata;
};

constexpr bool IsRasterProperty(platform::LONG property) {
  return property >= 0 && property < outside::kRasterPropertyCount;
}

// Everything `other` answers through IRasterBlockDescriptor; the first failing answer ends it.
platform::HRESULT ReadDescriptor(platform::IUnknown* other, DescriptorState* state);

}  // namespace pipeline
