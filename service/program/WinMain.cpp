// The service program's entry: identity from its own name, diagnostics, COM, then the command
// line or the run as service or local server.
#include "CQSNHALTT35ServiceModule.h"
#include "common/DiagSink.h"
#include "platform/com.h"
#include "platform/process.h"

namespace {

CQSNHALTT35ServiceModule& Module() {
  static CQSNHALTT35ServiceModule module;
  return module;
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
