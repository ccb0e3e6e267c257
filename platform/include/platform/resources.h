// Resources of a module: tables compiled into each ELF file.
//
// A module's resources are embedded at build time with the CMake helpers of cmake/Resources.cmake
// (tt35_add_resource for a file, tt35_add_strings for a string table); each registers itself, keyed by
// its module, while the module is loaded. Types and names are integer ids (MAKEINTRESOURCEW) or texts
// (compared without regard to case). Strings are kept in blocks of 16 under RT_STRING as Windows keeps
// them (block id / 16 + 1; each entry a 16-bit length and its characters).
#pragma once

#include "platform/base.h"
#include "platform/loader.h"

namespace platform {

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

inline LPWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

inline LPWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);
inline LPWSTR const RT_VERSION = MAKEINTRESOURCEW(16);

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }

// The resource of that type and name: the neutral language first, then 1033, then any. NULL module:
// the executable. Missing type: NULL and ERROR_RESOURCE_TYPE_NOT_FOUND (1813); missing name: NULL and
// ERROR_RESOURCE_NAME_NOT_FOUND (1814); an unknown module: NULL and ERROR_MOD_NOT_FOUND.
PLATFORM_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);

// The same with a language: language 0 searches as FindResourceW; another language that the resource
// lacks: NULL and ERROR_RESOURCE_LANG_NOT_FOUND (1815).
PLATFORM_API HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);

// The resource's data (valid while its module is loaded); NULL with ERROR_INVALID_HANDLE for a null
// resource.
PLATFORM_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
PLATFORM_API LPVOID LockResource(HGLOBAL hResData);
// Size in bytes; 0 with ERROR_INVALID_HANDLE for a null resource.
PLATFORM_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// String uID of the module's string table. cchBufferMax 0: *lpBuffer receives a read-only pointer to
// the string (not terminated) and the answer is its length. Otherwise copies at most cchBufferMax - 1
// characters and a terminator and answers the count copied. Missing: 0 and the FindResourceW error.
PLATFORM_API int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace detail {

// One embedded resource, registered by the build helpers' generated code from a static constructor
// and withdrawn from its destructor. `anchor` is any address inside the module. Texts are ASCII.
struct EmbeddedResource {
  const void* anchor;
  const char* typeName;  // NULL: typeId
  WORD typeId;
  const char* name;      // NULL: id
  WORD id;
  WORD language;
  const void* data;
  DWORD size;
};
PLATFORM_API void RegisterResource(const EmbeddedResource& resource);
PLATFORM_API void UnregisterResource(const EmbeddedResource& resource);

// One string of a module's string table (the helpers group them into RT_STRING blocks).
struct EmbeddedString {
  const void* anchor;
  UINT id;
  WORD language;
  const char16_t* text;
};
PLATFORM_API void RegisterString(const EmbeddedString& entry);
PLATFORM_API void UnregisterString(const EmbeddedString& entry);

}  // namespace detail
}  // namespace platform
