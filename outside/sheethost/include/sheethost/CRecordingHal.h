// A hardware-abstraction object for runs without a scanner: answers the open code with a chosen
// result, the information code with a small scanner document, everything else with success, and
// reports every call in one line.
#pragma once

#include <functional>
#include <string>

#include "platform/atl.h"
#include "tt35sdk/IQSNHAL.h"

class CRecordingHal final
    : public platform::atl::ComObject<CRecordingHal, platform::atl::DispatchImpl<platform::IQSNHAL>> {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // What every new object reports to and answers to code 14.
  static void Configure(Sink sink, platform::HRESULT openResult);
  // Puts the class into the process's class table under that identifier.
  static platform::DWORD Register(const platform::CLSID& clsid);

  platform::HRESULT STDMETHODCALLTYPE LockScanner(platform::LONG pid, platform::LONG* status,
                                                  platform::DWORD timeout) override;
  platform::HRESULT STDMETHODCALLTYPE UnlockScanner(platform::LONG* status) override;
  platform::HRESULT STDMETHODCALLTYPE Control(platform::LONG code, platform::BSTR xmlIn, platform::BSTR* xmlOut,
                                              platform::VARIANT* bufIn, platform::VARIANT* bufOut) override;
  platform::HRESULT STDMETHODCALLTYPE Read(platform::BSTR raster, platform::BSTR meta,
                                           platform::LONG boundary) override;

  void FinalRelease();
};
