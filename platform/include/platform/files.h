// Files by Windows path (see paths.h for the mapping): folders, attributes, deletion, finding, stream
// files with the Windows text-mode rules, whole-file reads and writes, and profile (.ini) files.
// Every call sets the last error (platform::GetLastError) on failure: 2 for a missing file, 3 for a
// missing folder on the way, 5 for a folder where a file is expected or no access.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace platform {

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Makes one folder; its parent must exist (else 3); an existing name answers 183. The security
// attributes must be null.
PLATFORM_API BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE for a file (with
// FILE_ATTRIBUTE_READONLY when it cannot be written); INVALID_FILE_ATTRIBUTES with 2 (missing) or 3
// (missing folder on the way).
PLATFORM_API DWORD GetFileAttributesW(LPCWSTR lpFileName);

// Deletes a file: missing 2, missing folder 3, a folder 5.
PLATFORM_API BOOL DeleteFileW(LPCWSTR lpFileName);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// "*" and "?" in the last component, matched without regard to case; the other components follow the
// path mapping. Matches come in the order of their upper-cased names (repeatable). No match: 2, missing
// folder: 3 (both INVALID_HANDLE_VALUE). cFileName holds the name only; cAlternateFileName is empty; the times are
// the last change of the file (all three).
// The "." and ".." entries are not reported. The handle is closed with FindClose, not CloseHandle.
PLATFORM_API HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData);
// FALSE with 18 (ERROR_NO_MORE_FILES) after the last match.
PLATFORM_API BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
PLATFORM_API BOOL FindClose(HANDLE hFindFile);
constexpr DWORD ERROR_NO_MORE_FILES = 18;

// A stream file opened by Windows path, as _wfopen opens it.
//   "r", "w", "a": text mode. Wide text is written in code page 1252 ('?' for characters without a
//     form) and "\n" becomes "\r\n"; reading turns "\r\n" back into "\n".
//   "rb", "wb", "ab": binary mode; nothing changes. Write() puts the UTF-16LE code units as they are.
// "w" replaces an existing file, "a" appends (every write goes to the end). Opening fails with 2 (no
// such file for "r"), 3 (missing folder), 5 (a folder, or no access) or 87 (another mode).
class PLATFORM_API StreamFile {
 public:
  StreamFile();
  ~StreamFile();
  StreamFile(StreamFile&&) noexcept;
  StreamFile& operator=(StreamFile&&) noexcept;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  bool Open(std::u16string_view path, std::u16string_view mode);
  bool IsOpen() const;

  // Wide text (text mode: 1252 and "\r\n"; binary: UTF-16LE units).
  bool Write(std::u16string_view text);
  // Bytes (text mode: "\n" bytes become "\r\n"; binary: unchanged).
  bool WriteBytes(const void* data, size_t size);
  // The rest of the file as bytes (text mode: "\r\n" read as "\n").
  bool ReadAll(std::string* bytes);
  // The rest of the file as wide text (text mode: from 1252 with "\r\n" read as "\n"; binary: UTF-16LE
  // units, an odd last byte dropped).
  bool ReadText(std::u16string* text);

  bool Flush();
  // Flushes and closes; false when the last write could not be completed.
  bool Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whole-file read and write by Windows path (binary). The write replaces the file; its folder must
// exist.
PLATFORM_API bool ReadWholeFile(std::u16string_view path, std::string* bytes);
PLATFORM_API bool WriteWholeFile(std::u16string_view path, std::string_view bytes);

// Profile files. A file name without any "\" or "/" lies in the Windows folder. Section and key are
// matched without regard to case. A file that begins with FF FE is UTF-16LE, any other code page 1252;
// lines end in CR LF or LF. Only the forms with a section and a key are served (null section or key:
// 87, and the reads answer the default).
//
// The default when the file, section or key is missing; otherwise leading blanks are skipped and the
// decimal digits up to the first other character are the number, 0 without digits.
PLATFORM_API UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                        LPCWSTR lpFileName);
// The value without surrounding blanks, or the default (null default: empty), truncated to nSize - 1
// characters and terminated; answers the characters copied without the terminator.
PLATFORM_API DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                            LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
// Creates the file, the section and the key as needed; replaces an existing value in place; appends a
// new key at the end of its section and a new section at the end of the file; lines end in CR LF. The
// file keeps its encoding: UTF-16LE when it begins with FF FE, else 1252. The folder must exist (else
// 3).
PLATFORM_API BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                             LPCWSTR lpFileName);

}  // namespace platform
