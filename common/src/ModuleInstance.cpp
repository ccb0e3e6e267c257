/*
 * Keeps one module handle for the process, atomically so that threads can set and read it, and
 * returns that module's file path. Until a handle is set, the null handle yields the path of the
 * running executable.
 */
#include "common/ModuleInstance.h"

#include <atomic>

using namespace platform;

namespace {
std::atomic<HMODULE> g_moduleInstance{nullptr};
}

void SetModuleInstance(HMODULE module) { g_moduleInstance.store(module); }

std::u16string GetModuleInstancePath() {
  constexpr DWORD kMaxPath = 1024;
  WCHAR path[kMaxPath];
  DWORD length = GetModuleFileNameW(g_moduleInstance.load(), path, kMaxPath);
  // A cut path is no path.
  if (length == 0 || length >= kMaxPath) return {};
  return std::u16string(path, length);
}
