// The client objects of the service: one COM class per class identity (CQSNHALScanner_0 to
// CQSNHALScanner_9), each owning one client scanner and forwarding IQSNHAL to it.
#pragma once

#include <vector>

#include "CHALScannnerT.h"
#include "CQSNHALTT35ServiceModule.h"
#include "platform/atl.h"
#include "platform/module.h"
#include "tt35sdk/IQSNHAL.h"
#include "tt35sdk/QSNHALCodes.h"

template <int N>
class CQSNHALScannerClass final
    : public platform::atl::ComObject<CQSNHALScannerClass<N>, platform::atl::DispatchImpl<platform::IQSNHAL>,
                                      platform::atl::ConnectionPointContainerImpl>,
      public CHALScannnerT {
 public:
  using BSTR = platform::BSTR;
  using DWORD = platform::DWORD;
  using HRESULT = platform::HRESULT;
  using LONG = platform::LONG;
  using VARIANT = platform::VARIANT;

  static constexpr bool kAggregatable = true;

  CQSNHALScannerClass() : CHALScannnerT(CQSNHALTT35ServiceModule::Instance()) {}

  HRESULT FinalConstruct() { return CreateScannerForComObject(); }
  void FinalRelease() { ReleaseScanner(); }

  HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    if (m_pModule) m_pModule->SweepDeadClients();
    // Nested inside another client's call, a lock wait would hold that call, and every call under
    // it, until the wait ends: such a lock only takes a free scanner and otherwise answers at once
    // as its time-out would.
    const bool nested = CallsOnThisThread() > 0;
    Call call(this);
    if (!call.scanner) return platform::E_FAIL;
    return call.scanner->raw_LockScanner(lPID, lpStatus, nested ? 0 : dwTimeout);
  }
  HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override {
    Call call(this);
    if (!call.scanner) return platform::E_FAIL;
    return call.scanner->raw_UnlockScanner(lpStatus);
  }
  HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                    VARIANT* pvBufOut) override {
    if (lCC == QSNHAL_CC_OPEN_SCANNER && m_pModule) m_pModule->SweepDeadClients();
    Call call(this);
    if (!call.scanner) return platform::E_FAIL;
    return call.scanner->raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    Call call(this);
    if (!call.scanner) return platform::E_FAIL;
    return call.scanner->raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
  }

 private:
  // One call in progress: holds the scanner and the object's call count for its duration.
  struct Call {
    explicit Call(CQSNHALScannerClass* o) : owner(o), scanner(o->BeginCall()) { ++CallsOnThisThread(); }
    ~Call() {
      --CallsOnThisThread();
      if (scanner) {
        owner->EndCall();
        scanner.reset();
      }
    }
    CQSNHALScannerClass* owner;
    std::shared_ptr<CQSNHALScanner> scanner;
  };

  // Clients may connect to the outgoing interface; nothing is fired on it.
  platform::atl::ConnectionPoint m_events{this, platform::IID_IQSNHALEvents};
};

using CQSNHALScanner_0 = CQSNHALScannerClass<0>;
using CQSNHALScanner_1 = CQSNHALScannerClass<1>;
using CQSNHALScanner_2 = CQSNHALScannerClass<2>;
using CQSNHALScanner_3 = CQSNHALScannerClass<3>;
using CQSNHALScanner_4 = CQSNHALScannerClass<4>;
using CQSNHALScanner_5 = CQSNHALScannerClass<5>;
using CQSNHALScanner_6 = CQSNHALScannerClass<6>;
using CQSNHALScanner_7 = CQSNHALScannerClass<7>;
using CQSNHALScanner_8 = CQSNHALScannerClass<8>;
using CQSNHALScanner_9 = CQSNHALScannerClass<9>;

// The class object of each identity's class, indexed by digit.
using QSNHALClassObjectProc = platform::HRESULT (*)(platform::REFIID iid, void** object);
QSNHALClassObjectProc ClassObjectProcOf(int digit);
