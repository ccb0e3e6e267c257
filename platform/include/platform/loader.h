// Dynamic libraries and module handles.
//
// A module handle is the load address of an ELF file (the executable or a shared library), so every
// library of the process has one whichever way it was loaded. LoadLibraryW maps a Windows path to the
// host file and loads it with local symbol scope; each deliverable keeps its own copy of the static
// libraries it carries. A bare file name is searched for, in order: a module already loaded under that
// file name (without regard to case), the executable's folder, "C:\Windows\System32", the Windows
// folder, then the folders of the process's "Path" in order. Loads are counted; FreeLibrary unloads at
// zero.
//
// System pseudo-modules ("kernel32.dll", "user32.dll", "ADVAPI32.DLL", "Version.dll", "Wtsapi32.dll")
// are always present; GetProcAddress on them answers the platform's own functions by name.
//
// Entry points: a library declares its DllMain with PLATFORM_DLLMAIN(function) in one of its files and
// is built with the CMake helper tt35_dll_entry(<target>) (cmake/Resources.cmake). Attach runs once all
// of the library's static constructors have run, detach before its static destructors, whether
// LoadLibraryW or a plain dlopen() loaded it. FALSE from attach makes LoadLibraryW fail: the library is
// sent detach and unloaded. A library loaded by a plain dlopen() that answers FALSE stays loaded.
#pragma once

#include <string_view>

#include "platform/base.h"

namespace platform {

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
// The generic function pointer; callers cast it to the export's type (void (*)() keeps that cast
// free of function-type warnings).
using FARPROC = void (*)();

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// A library's entry point: (its module handle, DLL_PROCESS_ATTACH or DLL_PROCESS_DETACH, NULL).
using DllMainProc = BOOL (*)(HMODULE module, DWORD reason, LPVOID reserved);

// Full Windows path or bare file name. Failure: NULL and ERROR_MOD_NOT_FOUND (126), also when the
// library's attach answers FALSE.
PLATFORM_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);

// Drops one load; the library is detached and unloaded at zero. Pseudo-modules ignore it. A handle
// that is not a loaded module: FALSE and ERROR_INVALID_HANDLE.
PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule);

// A C-linkage export by name. Missing: NULL and ERROR_PROC_NOT_FOUND (127); an ordinal (a name below
// 0x10000) or an unknown module: NULL and ERROR_INVALID_PARAMETER / ERROR_MOD_NOT_FOUND.
PLATFORM_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// NULL: the executable. Otherwise a loaded module (or pseudo-module) whose file name, or full Windows
// path, equals the name without regard to case. Not loaded: NULL and ERROR_MOD_NOT_FOUND.
PLATFORM_API HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// The module's full Windows-form path (NULL: the executable, as it was started, links not resolved).
// Answers the length without the terminator; when nSize is too small, the first nSize - 1 characters
// and a terminator, answer nSize and ERROR_INSUFFICIENT_BUFFER (122). Unknown module: 0 and
// ERROR_MOD_NOT_FOUND.
PLATFORM_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Owner of one load: FreeLibrary in the destructor.
class PLATFORM_API Library {
 public:
  Library() = default;
  explicit Library(HMODULE module) : module_(module) {}
  explicit Library(LPCWSTR fileName) : module_(LoadLibraryW(fileName)) {}
  ~Library() { Reset(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept : module_(other.Release()) {}
  Library& operator=(Library&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  HMODULE Get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }
  HMODULE Release() {
    HMODULE m = module_;
    module_ = nullptr;
    return m;
  }
  void Reset(HMODULE module = nullptr) {
    if (module_) FreeLibrary(module_);
    module_ = module;
  }
  // GetProcAddress cast to the caller's function type; nullptr when missing (last error set).
  template <typename Fn>
  Fn Proc(LPCSTR name) const {
    return reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_ = nullptr;
};

namespace detail {

// The module that holds an address (code or data); NULL when no loaded ELF file holds it.
PLATFORM_API HMODULE ModuleFromAddress(const void* address);

// Called by a library's entry glue once its static constructors have run (see tt35_dll_entry).
// `dsoHandle` is the library's own __dso_handle, which ties the detach to its destructors.
PLATFORM_API void DllEntryReady(void* dsoHandle, DllMainProc entry);

// Adds a function to a system pseudo-module's exports (platform facilities call this for the functions
// the Parts bind by name). `module` is compared without regard to case.
PLATFORM_API void RegisterSystemExport(std::u16string_view module, const char* name, FARPROC function);

}  // namespace detail
}  // namespace platform

// Declares `fn` (BOOL fn(HMODULE, DWORD, LPVOID)) as the library's DllMain. Use once per library, at
// namespace scope, and build the library with tt35_dll_entry(); the glue it adds runs the entry.
#define PLATFORM_DLLMAIN(fn)                                                                      \
  extern "C" __attribute__((visibility("hidden"))) const char platform_dll_entry_glue;            \
  extern "C" __attribute__((visibility("hidden"), used)) const char* const                        \
      platform_dll_entry_glue_ref = &platform_dll_entry_glue;                                     \
  extern "C" __attribute__((visibility("hidden"))) ::platform::BOOL platform_dll_entry_main(      \
      ::platform::HMODULE module, ::platform::DWORD reason, ::platform::LPVOID reserved) {        \
    return (fn)(module, reason, reserved);                                                        \
  }
