// The service program's entry: identity from its own name, diagnostics, COM, then the command
// line or the run as service or local server.
#include "CQSNHALTT35ServiceModule.h"
#include "common/DiagSink.h"
#include "platform/com.h"
#include "platform/process.h"

namespace {

CQSNHALTT35ServiceModule& Module() {
  // Lives for the process: a client's object whose call was still running at the stop is released
  // by the COM runtime after main has returned, and it reaches its module then.
  static CQSNHALTT35ServiceModule* module = new CQSNHALTT35ServiceModule;
  return *module;
}

int wWinMain(platform::LPWSTR commandLine) {
  CQSNHALTT35ServiceModule& module = Module();
  const int init = module.InitServiceModule({});
  module.SetDriverPathFileName(u"TolvinT35.dll");
  StartDiagSink(u"Zendrel", u"TT35HAL");
  const platform::HRESULT hrCom = platform::CoInitialize(nullptr);
  int exitCode = -1;
  if (init != -1) exitCode = module.WinMain(commandLine);
  StopDiagSink();
  if (platform::SUCCEEDED(hrCom)) platform::CoUninitialize();
  return exitCode;
}

}  // namespace

int main() { return platform::RunProgram(&wWinMain); }
