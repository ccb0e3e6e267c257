// The model's configuration of the adapter and the interface methods that reach it.
#include "CQSNHALTT35InProc.h"

using namespace platform;

namespace {

// The service's classes QSNHALTT35_0 to QSNHALTT35_9, in this order.
constexpr const char16_t* kServiceClasses[CQSNHALScannerInProc::kHALCLSIDCount] = {
    u"{59CBA534-68BF-4087-BA69-AF7D8D190FAD}", u"{72FC1695-65AD-43D7-B13E-C7899453D2F9}",
    u"{3DD9FA9A-6536-4CA8-B61A-52EBFD163858}", u"{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}",
    u"{76800B07-3431-4E60-9355-2DB368F8CD54}", u"{64FF6E2D-CD5B-48FC-9AF3-234AB20407D8}",
    u"{C4E69C3B-46BF-4AE6-9690-084842CBEE85}", u"{4C031592-44FC-41E6-9F08-CFCFB5A26F88}",
    u"{97E71181-59F2-4655-8750-D1315810B6B3}", u"{4958A023-F74A-44FC-B9A4-799F62F0EAE4}",
};

}  // namespace

// Fills the members through which the shared base class learns its model. The model name and the
// class list reappear in the scanner list that Control answers for code 0.
CQSNHALTT35InProc::CQSNHALTT35InProc() {
  m_strModel = u"TT35";
  // The index is the ID shown in the scanner list, so reordering the table would give the classes
  // other IDs.
  for (int n = 0; n < kHALCLSIDCount; ++n) m_strHALCLSID[n] = kServiceClasses[n];
  m_strModuleName = u"TT35IP.dll";
  m_strPanelName = u"TT35QT.dll";
}

// The raw_ methods of the base do the work and keep the lock flag; the overrides here only connect
// the COM interfaces to them.
HRESULT CQSNHALTT35InProc::LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
  return raw_LockScanner(lPID, lpStatus, dwTimeout);
}

HRESULT CQSNHALTT35InProc::UnlockScanner(LONG* lpStatus) { return raw_UnlockScanner(lpStatus); }

HRESULT CQSNHALTT35InProc::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
  return raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

// Produce ends in the same raw_Read, so the lock and boundary checks hold for both ways of
// reading.
HRESULT CQSNHALTT35InProc::Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  return raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
}

HRESULT CQSNHALTT35InProc::DLLPath(BSTR* strDLLPath) { return raw_DLLPath(strDLLPath); }

// The class name in front is needed here and in the three methods below that do the same: without
// it the method would call itself without end.
HRESULT CQSNHALTT35InProc::CreateMMFile(BSTR strName, LONG lReqSize) {
  return CQSNHALScannerInProc::CreateMMFile(strName, lReqSize);
}

HRESULT CQSNHALTT35InProc::ReleaseMMFile(BSTR strName) { return CQSNHALScannerInProc::ReleaseMMFile(strName); }

HRESULT CQSNHALTT35InProc::Configure(LONG lModuleId, IUnknown* modPrecursor, LONG lFlags, IUnknown* pProgress,
                                     BSTR strSettings) {
  return CQSNHALScannerInProc::Configure(lModuleId, modPrecursor, lFlags, pProgress, strSettings);
}

HRESULT CQSNHALTT35InProc::Produce(IUnknown* plData) { return CQSNHALScannerInProc::Produce(plData); }

// No reference is added, so the pointer is good only as long as the caller keeps this object
// alive.
outside::IQSNMemMgr* CQSNHALTT35InProc::GetMemMgr() { return static_cast<outside::IQSNMemMgr*>(this); }
