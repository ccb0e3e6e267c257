// The in-process server's one class: the model's adapter behind the hardware-abstraction, memory
// manager, UI-module and module interfaces. Free-threaded ("Both") and aggregatable.
#pragma once

#include "CQSNHALScannerInProc.h"
#include "outside/PipelineModuleInterfaces.h"
#include "platform/atl.h"
#include "tt35sdk/IQSNHAL.h"

// The same value is the key of the module's class entry and the HAL_CLSID of the registration
// script, so clients find the class by it. A change would orphan existing registrations.
inline constexpr platform::CLSID CLSID_QSNHALTT35InProc = platform::MakeGuid("{185A285F-8513-4699-AEDA-20F5D9E71C16}");

// The ComObject side carries the four dispatch interfaces, and CQSNHALScannerInProc carries the
// state and the work. The overrides join the two, which is why they contain no logic of their own.
class CQSNHALTT35InProc final
    : public platform::atl::ComObject<CQSNHALTT35InProc, platform::atl::DispatchImpl<platform::IQSNHAL>,
                                      platform::atl::DispatchImpl<outside::IQSNMemMgr>,
                                      platform::atl::DispatchImpl<outside::IQSNUIModule>,
                                      platform::atl::DispatchImpl<outside::IQSNModule>>,
      public CQSNHALScannerInProc {
 public:
  static constexpr bool kAggregatable = true;

  CQSNHALTT35InProc();

  // IQSNHAL
  platform::HRESULT STDMETHODCALLTYPE LockScanner(platform::LONG lPID, platform::LONG* lpStatus,
                                                  platform::DWORD dwTimeout) override;
  // Fails with E_FAIL when no lock was taken through this object. A failed unlock keeps the local
  // flag, so it can be tried again.
  platform::HRESULT STDMETHODCALLTYPE UnlockScanner(platform::LONG* lpStatus) override;
  // Serves IQSNHAL::Control and IQSNModule::Control.
  platform::HRESULT STDMETHODCALLTYPE Control(platform::LONG lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                                              platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut) override;
  // Needs a lock first. The tests expect boundaries 0 and 7 to be refused and 1 and 6 to pass.
  platform::HRESULT STDMETHODCALLTYPE Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                                           platform::LONG lSessionBoundary) override;
  // IQSNUIModule
  platform::HRESULT STDMETHODCALLTYPE DLLPath(platform::BSTR* strDLLPath) override;
  // IQSNMemMgr (the adapter's operations of the same names serve it)
  platform::HRESULT STDMETHODCALLTYPE CreateMMFile(platform::BSTR strName, platform::LONG lReqSize) override;
  platform::HRESULT STDMETHODCALLTYPE ReleaseMMFile(platform::BSTR strName) override;
  // IQSNModule
  platform::HRESULT STDMETHODCALLTYPE Configure(platform::LONG lModuleId, platform::IUnknown* modPrecursor,
                                                platform::LONG lFlags, platform::IUnknown* pProgress,
                                                platform::BSTR strSettings) override;
  // plData must offer IRasterBlocks and hold a buffer with IVBuffer; otherwise the answer is
  // E_INVALIDARG and nothing is read.
  platform::HRESULT STDMETHODCALLTYPE Produce(platform::IUnknown* plData) override;

  // Returns a pointer into this object without adding a reference.
  outside::IQSNMemMgr* GetMemMgr() override;
};
