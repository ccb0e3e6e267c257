// The Windows-style environment block of the process.
//
// Separate from the Linux environment. Names are compared without regard to case ("Path" is "PATH")
// and keep the case they were first set in. A process started from Linux gets the default block
// below; a process started by the platform gets its parent's block through the Linux environment
// variable PLATFORM_WINENV, which the launcher fills with EncodeEnvironmentBlock() of the block to
// pass (the child reads it once, at its first use of the environment).
//
// Default block:
//   ALLUSERSPROFILE=C:\ProgramData           CommonProgramFiles=C:\Program Files\Common Files
//   CommonProgramFiles(x86)=C:\Program Files (x86)\Common Files
//   Path=C:\Windows\system32;C:\Windows      ProgramData=C:\ProgramData
//   ProgramFiles=C:\Program Files            ProgramFiles(x86)=C:\Program Files (x86)
//   SystemDrive=C:                           SystemRoot=C:\Windows
//   windir=C:\Windows
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base.h"

namespace platform {

// Windows contract: the length without the terminator when it fits in nSize characters; otherwise the
// needed size including the terminator (buffer untouched); missing: 0 and ERROR_ENVVAR_NOT_FOUND.
// A variable holding the empty text answers 0 with last error 0.
PLATFORM_API DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

// Sets or replaces a variable; a null value deletes it (deleting a missing one succeeds). A name that
// is empty or holds "=" after its first character fails with ERROR_INVALID_PARAMETER.
PLATFORM_API BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);

// Replaces each "%NAME%" of a defined variable by its value; undefined ones stay as written. Answers
// the size of the result including the terminator (also when it does not fit in nSize, leaving the
// buffer untouched); 0 with ERROR_INVALID_PARAMETER for a null source.
PLATFORM_API DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

// The whole block as (name, value) pairs, sorted by upper-cased name as Windows keeps it.
PLATFORM_API std::vector<std::pair<std::u16string, std::u16string>> GetEnvironmentEntries();

// The Linux environment variable that carries a block to a child process.
inline constexpr char kEnvironmentBlockVariable[] = "PLATFORM_WINENV";

// The current block as the value of PLATFORM_WINENV (printable ASCII: UTF-8 with "%XX" escapes for
// "%", "=" inside names, line feeds and every byte outside 0x20-0x7E; entries separated by "\n").
PLATFORM_API std::string EncodeEnvironmentBlock();

// Replaces the process's block by a decoded PLATFORM_WINENV value. False (block unchanged) when the
// text is malformed.
PLATFORM_API bool LoadEnvironmentBlock(std::string_view encoded);

// Replaces the process's block by the default block.
PLATFORM_API void ResetEnvironmentBlock();

}  // namespace platform
