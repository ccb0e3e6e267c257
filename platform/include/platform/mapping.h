// Named file mappings backed by memory and shared between processes (served by platformd).
//
// Views of one mapping in different processes share the same memory, with no copies. Namespace and
// lifetime are those of named objects (named.h); an open view also keeps the memory alive after
// the last handle is closed.
#pragma once

#include "platform/base.h"
#include "platform/sync.h"

namespace platform {

constexpr DWORD PAGE_READWRITE = 0x04u;
constexpr DWORD FILE_MAP_WRITE = 0x0002u;
constexpr DWORD FILE_MAP_READ = 0x0004u;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// Only memory-backed mappings: file INVALID_HANDLE_VALUE, protect PAGE_READWRITE, a size above 0
// (else ERROR_INVALID_PARAMETER). name may be null (a mapping of this process alone). An existing
// name gives a handle to it (its own size) and ERROR_ALREADY_EXISTS.
PLATFORM_API HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                       DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
// access: FILE_MAP_READ, FILE_MAP_WRITE or both, or FILE_MAP_ALL_ACCESS; missing: NULL and
// ERROR_FILE_NOT_FOUND.
PLATFORM_API HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

// access as above and within the handle's rights (else ERROR_ACCESS_DENIED). The offset must be
// a multiple of the allocation granularity (ERROR_MAPPED_ALIGNMENT); the view must lie within the
// mapping (ERROR_ACCESS_DENIED); size 0 maps up to the end.
PLATFORM_API LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh,
                                  DWORD fileOffsetLow, SIZE_T numberOfBytesToMap);
// base must be an address MapViewOfFile returned (else ERROR_INVALID_ADDRESS).
PLATFORM_API BOOL UnmapViewOfFile(LPCVOID baseAddress);
constexpr DWORD ERROR_INVALID_ADDRESS = 487;
// Whether two views of this process show the same memory: views of one mapping object, opened
// by any handle of it (whatever their offsets). FALSE with ERROR_INVALID_ADDRESS for an address
// that is no view's start.
PLATFORM_API BOOL ViewsShowTheSameMemory(LPCVOID first, LPCVOID second);

constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// AMD64, pages of 4096 bytes, allocation granularity 65536.
PLATFORM_API void GetSystemInfo(SYSTEM_INFO* systemInfo);
PLATFORM_API void GetNativeSystemInfo(SYSTEM_INFO* systemInfo);

}  // namespace platform
