// The program launcher: starts and ends programs and answers the console user's SID.
#pragma once

#include "outside/ProgramLauncher.h"
#include "platform/atl.h"

namespace launcher {

class ProgramLauncher final
    : public platform::atl::ComObject<ProgramLauncher, platform::atl::DispatchImpl<outside::IProgramLauncher>,
                                      platform::atl::DispatchImpl<outside::IProgramLauncherValues>> {
 public:
  platform::HRESULT STDMETHODCALLTYPE LaunchProgram(platform::BSTR commandLine, platform::ULONG* processId) override;
  platform::HRESULT STDMETHODCALLTYPE EndProgram(platform::BSTR programName, platform::ULONG processId) override;
  // "UserSID": the SID of the user of the console session; E_FAIL when no session is attached to
  // the console or it has no user.
  platform::HRESULT STDMETHODCALLTYPE GetValue(platform::BSTR name, platform::BSTR* value) override;
};

}  // namespace launcher
