// The shell's well-known folders and the Windows folder: fixed Windows-form answers that the path
// mapping places under drive_c. Nothing here creates a folder.
#include <string>

#include "platform/faults.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Gives the fixed path for a folder id; an id without a case gives null, which SHGetFolderPathW
// answers with E_INVALIDARG.
const char16_t* FolderPath(int csidl) {
  switch (csidl) {
    case CSIDL_COMMON_APPDATA:
      return u"C:\\ProgramData";
    case CSIDL_PROGRAM_FILES:
      return u"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86:
      return u"C:\\Program Files (x86)";
    case CSIDL_PROGRAM_FILES_COMMON:
      return u"C:\\Program Files\\Common Files";
    case CSIDL_PROGRAM_FILES_COMMONX86:
      return u"C:\\Program Files (x86)\\Common Files";
    default:
      return nullptr;
  }
}

constexpr char16_t kWindowsFolder[] = u"C:\\Windows";

std::u16string Decimal(int value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int nFolder, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  const char16_t* folder = FolderPath(nFolder);
  if (!folder || hToken || dwFlags != SHGFP_TYPE_CURRENT || !pszPath) return E_INVALIDARG;
  DWORD error = 0;
  // The arguments are checked first, so a bad call gets E_INVALIDARG whatever the fault hook would
  // say.
  if (detail::ShouldFail("SHGetFolderPathW", Decimal(nFolder), &error)) {
    // A code that is already a failing HRESULT goes back unchanged. A plain Win32 code such as 5
    // is positive, so it is wrapped as 0x80070005, and 0 becomes E_FAIL.
    HRESULT hr = static_cast<HRESULT>(error);
    if (FAILED(hr)) return hr;
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  std::u16string text(folder);
  text.copy(pszPath, text.size());
  // copy() writes no terminator.
  pszPath[text.size()] = 0;
  return S_OK;
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  std::u16string text(kWindowsFolder);
  // The path has 10 characters, so a size of 10 is too small and returns 11, terminator included;
  // success returns 10 without it.
  if (!lpBuffer || uSize < text.size() + 1) return static_cast<UINT>(text.size() + 1);
  text.copy(lpBuffer, text.size());
  lpBuffer[text.size()] = 0;
  return static_cast<UINT>(text.size());
}

}  // namespace platform
