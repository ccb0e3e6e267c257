// The in-process server's module: its class map, its replacement values and its registration
// (AppID, class, type library), machine-wide or per user.
#pragma once

#include <string>

#include "platform/module.h"

inline constexpr platform::GUID LIBID_QSNHALTT35InProcLib = platform::MakeGuid("{83A95D31-0BBD-4F31-89FE-79549730998B}");
inline constexpr platform::GUID APPID_QSNHALTT35InProc = platform::MakeGuid("{31704304-81A8-461A-9695-91A6B112FDEF}");

class CQSNHALTT35InProcModule {
 public:
  CQSNHALTT35InProcModule();

  platform::HRESULT GetClassObject(platform::REFCLSID clsid, platform::REFIID iid, void** object) const;
  static platform::HRESULT CanUnloadNow();
  platform::HRESULT RegisterServer();
  platform::HRESULT UnregisterServer();
  // A command line "user" registers (or removes) this call's entries per user.
  platform::HRESULT Install(platform::BOOL install, platform::LPCWSTR commandLine);

  // The registration scripts: the AppID's and the class's, then the type library's.
  static platform::RegistrarScript AppIdScript();
  static platform::RegistrarScript ClassScript();
  static platform::RegistrarScript TypeLibraryScript();

 private:
  // MODULE: the loaded library's full path, read when registering; empty when it cannot be read.
  void UpdateModuleReplacement();

  platform::atl::DllModule m_module;
};

// The library's one module object.
CQSNHALTT35InProcModule& InProcModule();
