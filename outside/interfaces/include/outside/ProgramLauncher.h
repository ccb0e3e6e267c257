// The program launcher: an outside class created in the console session that starts and ends
// programs there and answers values of that session, such as the console user's SID.
#pragma once

#include "platform/com.h"

namespace outside {

inline constexpr platform::CLSID CLSID_ProgramLauncher =
    platform::MakeGuid("{6378A557-D8FF-4A2C-953F-65EE36600858}");
inline constexpr platform::IID IID_IProgramLauncher =
    platform::MakeGuid("{AD8DBE03-8E65-406E-99D2-B6E4E9834AC7}");
inline constexpr platform::IID IID_IProgramLauncherValues =
    platform::MakeGuid("{19100BAB-1C78-4964-82B0-BBD856057838}");

// The value name that answers the console user's SID.
inline constexpr char16_t kLauncherUserSid[] = u"UserSID";

struct IProgramLauncher : platform::IDispatch {
  // Starts a Windows command line; answers the new process's id.
  virtual platform::HRESULT STDMETHODCALLTYPE LaunchProgram(platform::BSTR commandLine,
                                                            platform::ULONG* processId) = 0;
  // Ends the process of that id when its program's file name equals `programName` (without regard
  // to case); another program under that id: E_INVALIDARG.
  virtual platform::HRESULT STDMETHODCALLTYPE EndProgram(platform::BSTR programName,
                                                         platform::ULONG processId) = 0;

 protected:
  ~IProgramLauncher() = default;
};

struct IProgramLauncherValues : platform::IDispatch {
  // A named value of the console session; an unknown name: E_INVALIDARG. The caller frees it.
  virtual platform::HRESULT STDMETHODCALLTYPE GetValue(platform::BSTR name, platform::BSTR* value) = 0;

 protected:
  ~IProgramLauncherValues() = default;
};

}  // namespace outside

namespace platform {
template <>
struct InterfaceId<outside::IProgramLauncher> {
  static constexpr const IID& value = outside::IID_IProgramLauncher;
};
template <>
struct InterfaceId<outside::IProgramLauncherValues> {
  static constexpr const IID& value = outside::IID_IProgramLauncherValues;
};
}  // namespace platform
