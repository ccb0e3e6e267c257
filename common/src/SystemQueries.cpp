/*
 * Answers four separate questions: whether Windows has a WOW64 folder, what a file's version text
 * is, whether the system region is in North America, and whether a registry switch is on. The
 * first two look their functions up at run time. A failed step ends in a fixed default instead of
 * an error, so callers cannot tell the two apart.
 */
#include "common/SystemQueries.h"

#include <vector>

#include "common/FormatC.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"

using namespace platform;

bool IsWow64() {
  using Wow64DirectoryFn = UINT (*)(LPWSTR, UINT);
  HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
  if (!kernel) return false;
  auto fn = reinterpret_cast<Wow64DirectoryFn>(GetProcAddress(kernel, "GetSystemWow64DirectoryW"));
  if (!fn) return false;
  WCHAR folder[260];
  // Cleared first so that a stale error is not read below: from here, just a zero result with
  // ERROR_CALL_NOT_IMPLEMENTED, as on 32-bit Windows, gives false.
  SetLastError(ERROR_SUCCESS);
  return !(fn(folder, 260) == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED);
}

std::u16string GetFileVersionString(LPCWSTR path) {
  using SizeFn = DWORD (*)(LPCWSTR, DWORD*);
  using InfoFn = BOOL (*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL (*)(LPCVOID, LPCWSTR, LPVOID*, UINT*);
  std::u16string result = u"X, X, X, X";
  HMODULE version = LoadLibraryW(u"Version.dll");
  if (!version) return result;
  auto sizeOf = reinterpret_cast<SizeFn>(GetProcAddress(version, "GetFileVersionInfoSizeW"));
  auto info = reinterpret_cast<InfoFn>(GetProcAddress(version, "GetFileVersionInfoW"));
  auto query = reinterpret_cast<QueryFn>(GetProcAddress(version, "VerQueryValueW"));
  if (sizeOf && info && query && path) {
    DWORD handle = 0;
    DWORD size = sizeOf(path, &handle);
    if (size > 0) {
      std::vector<BYTE> block(size, 0);
      LPVOID value = nullptr;
      UINT length = 0;
      if (info(path, handle, size, block.data()) &&
          query(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && value && length >= 4) {
        // Language and code page, two WORDs: 0x0409 and 0x04b0 give
        // \StringFileInfo\040904b0\FileVersion.
        const WORD* translation = static_cast<const WORD*>(value);
        std::u16string subBlock =
            FormatStringC(u"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
        if (query(block.data(), subBlock.c_str(), &value, &length) && value && length > 0)
          result.assign(static_cast<LPCWSTR>(value), wcsnlen(static_cast<LPCWSTR>(value), length));
      }
    }
  }
  FreeLibrary(version);
  return result;
}

bool IsNorthAmericanGeo() {
  constexpr int kCanada = 39, kMexico = 166, kUnitedStates = 244;
  WCHAR text[16] = {};
  // A failed lookup counts as the United States, so the answer is then true.
  int geo = GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, text, 16) > 0 ? _wtoi(text) : kUnitedStates;
  return geo == kCanada || geo == kMexico || geo == kUnitedStates;
}

bool IsPowerOffDisabled() {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY makes a 32-bit process read the 64-bit view of the registry too.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\zendrel", 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, value = 0, size = sizeof value;
  LONG rc = RegQueryValueExW(key, u"DisablePowerOff", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}
