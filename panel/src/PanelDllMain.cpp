// The library's entry point: the languages it offers once attached, its translations dropped at
// detach.
#include "CPropPageManager.h"
#include "platform/loader.h"

using namespace platform;

namespace {

BOOL PanelDllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) CPropPageManager::Instance().OnProcessAttach();
  if (reason == DLL_PROCESS_DETACH) CPropPageManager::Instance().OnProcessDetach();
  return TRUE;
}

}  // namespace

PLATFORM_DLLMAIN(PanelDllMain)
