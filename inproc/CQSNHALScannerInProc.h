// The in-process adapter of the hardware-abstraction interface: answers the scanner list itself,
// opens the service's scanner object on the open code, forwards every other call to it, and serves
// the pipeline module and memory-manager operations through its own Control and Read.
#pragma once

#include <string>

#include "common/LogClient.h"
#include "outside/PipelineFramework.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/sync.h"
#include "tt35sdk/IQSNHAL.h"

namespace outside {
struct IQSNMemMgr;
}

class CQSNHALScannerInProc : public CLogClient {
 public:
  static constexpr int kHALCLSIDCount = 10;

  CQSNHALScannerInProc();
  ~CQSNHALScannerInProc() override;

  virtual outside::IQSNMemMgr* GetMemMgr();
  virtual platform::HRESULT raw_LockScanner(platform::LONG lPID, platform::LONG* lpStatus, platform::DWORD dwTimeout);
  virtual platform::HRESULT raw_UnlockScanner(platform::LONG* lpStatus);
  virtual platform::HRESULT raw_Read(platform::BSTR strMMRasterName, platform::BSTR strMMMetaData,
                                     platform::LONG lSessionBoundary);
  virtual platform::HRESULT raw_Control(platform::LONG lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                                        platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut);
  virtual platform::HRESULT Configure(platform::LONG lModuleId, platform::IUnknown* modPrecursor,
                                      platform::LONG lFlags, platform::IUnknown* pProgress,
                                      platform::BSTR strSettings);
  virtual platform::HRESULT Produce(platform::IUnknown* plData);
  virtual platform::HRESULT CreateMMFile(platform::BSTR strName, platform::LONG lReqSize);
  virtual platform::HRESULT ReleaseMMFile(platform::BSTR strName);
  virtual platform::HRESULT raw_DLLPath(platform::BSTR* strDLLPath);

  // Sends a control code to this object itself with two empty buffers; any text that comes back is
  // dropped.
  platform::HRESULT SendHALControl(platform::LONG lControlCode, platform::LPCWSTR strXMLIn);

  CQSNHALScannerInProc(const CQSNHALScannerInProc&) = delete;
  CQSNHALScannerInProc& operator=(const CQSNHALScannerInProc&) = delete;

 protected:
  platform::CRITICAL_SECTION m_csInProc;
  platform::BYTE m_bLocked = 0;
  platform::IQSNHAL* m_pHALService = nullptr;
  outside::IVBuffer* m_pMetaBuffer = nullptr;
  outside::IPipelineProgress* m_pProgress = nullptr;
  platform::CLSID m_clsidHAL{};
  // The service accepted this process's registration (code 35); until then every open code sends it.
  bool m_bRegistered = false;

  std::u16string m_strModel;
  std::u16string m_strHALCLSID[kHALCLSIDCount];
  std::u16string m_strModuleName;
  std::u16string m_strPanelName;

 private:
  platform::HRESULT OpenHALService(platform::BSTR strXMLIn, platform::BSTR* strXMLOut, platform::VARIANT* pvBufIn,
                                   platform::VARIANT* pvBufOut);
  platform::HRESULT RegisterProcess();
  platform::HRESULT Forward(platform::LONG lCC, platform::BSTR strXMLIn, platform::BSTR* strXMLOut,
                            platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut);
  std::u16string BuildHALIDList() const;
  // Zeroes the metadata record's header, so a Read that writes none leaves nothing to copy.
  void ClearMetaRecord();
  // Copies a metadata record that holds together into the payload; failures of framework calls are
  // the answer.
  platform::HRESULT CopyMetaRecord(outside::IRasterBlocks* blocks, outside::IRasterBlockDescriptor* descriptor);
};
