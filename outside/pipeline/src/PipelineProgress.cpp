/*
 * Answers whether the job is cancelled from an atomic flag, so one thread may set it while another
 * polls without a lock.
 */
#include "PipelineProgress.h"

#include "InjectedResult.h"

using namespace platform;

namespace pipeline {

HRESULT PipelineProgress::IsCancelled(VARIANT_BOOL* cancelled) {
  if (cancelled == nullptr) return E_POINTER;
  *cancelled = VARIANT_FALSE;
  HRESULT hr;
  if (InjectedResult("PipelineProgress.IsCancelled", u"", &hr)) return hr;
  *cancelled = cancelled_.load() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace pipeline
