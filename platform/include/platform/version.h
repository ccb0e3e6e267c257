// File version resources, read from the file on disk without loading it.
//
// The build embeds a version block into a file with tt35_version_block() (cmake/Resources.cmake): a
// named ELF section, found by parsing the file's section table. The block the calls below hand out is
// the platform's own layout; only VerQueryValueW reads it.
#pragma once

#include "platform/base.h"

namespace platform {

// The size of the file's version block in bytes (*lpdwHandle set to 0). A bare file name is resolved
// as LoadLibraryW resolves it. Missing file: 0 and ERROR_FILE_NOT_FOUND; no block (also any file that
// is not an ELF file): 0 and ERROR_RESOURCE_TYPE_NOT_FOUND (1813).
PLATFORM_API DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, DWORD* lpdwHandle);

// Copies the block (at most dwLen bytes; a shorter buffer gets the block's beginning, as Windows
// does). Errors as GetFileVersionInfoSizeW.
PLATFORM_API BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);

// Values of a block from GetFileVersionInfoW:
//   "\VarFileInfo\Translation"            -> (language, code page) WORD pairs; *puLen in bytes
//   "\StringFileInfo\llllcccc\<Name>"     -> the terminated text (llll language, cccc code page in
//                                           hexadecimal, any case); *puLen in characters with the
//                                           terminator
// The pointer is into the caller's block. Anything else or missing: FALSE, *puLen 0.
PLATFORM_API BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

}  // namespace platform
