// The framework stand-in's entry points for the programs and tests that link it.
#pragma once

#include "outside/PipelineFramework.h"

#define PIPELINE_API __attribute__((visibility("default")))

namespace pipeline {

// Puts the class objects of VBuffer, RasterBlocks and RasterBlock Descriptor into this process's
// class table (no COM needed on the calling thread). Idempotent.
PIPELINE_API void RegisterClassesInProcess();
// Takes them out again.
PIPELINE_API void UnregisterClassesInProcess();

// A progress object that reports no cancel until SetProgressCancelled says so.
PIPELINE_API platform::HRESULT CreateProgress(outside::IPipelineProgress** progress);
// E_INVALIDARG for a progress object CreateProgress did not make.
PIPELINE_API platform::HRESULT SetProgressCancelled(outside::IPipelineProgress* progress, bool cancelled);

}  // namespace pipeline
