// The image-pipeline framework's module interfaces, as a source module implements them: the module
// itself (control, configuration, producing one payload), the memory manager that tells the scanner
// service about named shared buffers, and the UI module that names the settings panel's library.
//
// Dual interfaces on IDispatch, methods in their table order after the IDispatch ones.
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"

namespace outside {

inline constexpr platform::IID IID_IQSNModule = platform::MakeGuid("{699829B9-C68F-4EC1-8F14-63AA81244094}");
inline constexpr platform::IID IID_IQSNMemMgr = platform::MakeGuid("{DD4462D5-8845-4260-AD64-3F6F4D726759}");
inline constexpr platform::IID IID_IQSNUIModule = platform::MakeGuid("{2A03A99C-C197-40AF-8B87-78F308E56CED}");
// The framework's component category of modules.
inline constexpr platform::GUID CATID_QSNModule = platform::MakeGuid("{8457C2BA-C251-4067-96A9-020BBA31B91B}");

struct IQSNModule : platform::IDispatch {
  // The same call as IQSNHAL::Control.
  virtual platform::HRESULT STDMETHODCALLTYPE Control(platform::LONG lCC, platform::BSTR strXMLIn,
                                                      platform::BSTR* strXMLOut, platform::VARIANT* pvBufIn,
                                                      platform::VARIANT* pvBufOut) = 0;
  // lModuleId and lFlags are the framework's own; modPrecursor is the module before this one (null
  // for a source); pProgress the job's progress object; strSettings the module's settings text.
  virtual platform::HRESULT STDMETHODCALLTYPE Configure(platform::LONG lModuleId, platform::IUnknown* modPrecursor,
                                                        platform::LONG lFlags, platform::IUnknown* pProgress,
                                                        platform::BSTR strSettings) = 0;
  // Fills the payload (a RasterBlocks object over a VBuffer) with the next unit of work.
  virtual platform::HRESULT STDMETHODCALLTYPE Produce(platform::IUnknown* plData) = 0;

 protected:
  ~IQSNModule() = default;
};

struct IQSNMemMgr : platform::IDispatch {
  // The framework has made the named buffer of lReqSize bytes; the manager makes it known.
  virtual platform::HRESULT STDMETHODCALLTYPE CreateMMFile(platform::BSTR strName, platform::LONG lReqSize) = 0;
  virtual platform::HRESULT STDMETHODCALLTYPE ReleaseMMFile(platform::BSTR strName) = 0;

 protected:
  ~IQSNMemMgr() = default;
};

struct IQSNUIModule : platform::IDispatch {
  // The full path of the module's settings-panel library (the caller frees it).
  virtual platform::HRESULT STDMETHODCALLTYPE DLLPath(platform::BSTR* strDLLPath) = 0;

 protected:
  ~IQSNUIModule() = default;
};

}  // namespace outside

namespace platform {
template <>
struct InterfaceId<outside::IQSNModule> {
  static constexpr const IID& value = outside::IID_IQSNModule;
};
template <>
struct InterfaceId<outside::IQSNMemMgr> {
  static constexpr const IID& value = outside::IID_IQSNMemMgr;
};
template <>
struct InterfaceId<outside::IQSNUIModule> {
  static constexpr const IID& value = outside::IID_IQSNUIModule;
};
}  // namespace platform
