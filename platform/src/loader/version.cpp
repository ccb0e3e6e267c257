// File version resources: GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW.

#include <cstring>

#include "loader_internal.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/version.h"
#include "version_block.h"

namespace platform {
namespace {

// Fetches the version block of a file and answers queries against the caller's copy of it.
// LoadBlock turns the name into a host path and reads the block; GetFileVersionInfoSizeW reports
// its size and GetFileVersionInfoW copies it out, each reading the file anew. A caller normally
// asks for the size, then the copy, then the values. VerQueryValueW works on that copy alone and
// returns pointers into it, so its results last only as long as the caller's buffer.
bool LoadBlock(LPCWSTR fileName, std::vector<BYTE>* block) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string_view name(fileName);
  std::string host;
  // A name without a slash, backslash or colon is searched for as a library; anything else is
  // mapped as a Windows path, which brings its own error code.
  bool bare = name.find_first_of(u"\\/:") == std::u16string_view::npos;
  DWORD err = ERROR_FILE_NOT_FOUND;
  bool found = bare ? loader::ResolveLibraryFile(name, &host) : MapWindowsPath(name, &host, &err);
  if (!found) {
    SetLastError(bare ? ERROR_FILE_NOT_FOUND : err);
    return false;
  }
  if (!version::ReadBlockFromFile(host, block, &err)) {
    SetLastError(err);
    return false;
  }
  return true;
}

uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, since shifting a value of 128 or more by 24 would not
// fit a signed int. The bytes 2C 01 00 00 give 300.
uint32_t U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Takes exactly four digits in either case, so the result fits a WORD: "0409" gives 0x0409. On
// failure *out is left alone.
bool ParseHex4(std::u16string_view text, WORD* out) {
  if (text.size() != 4) return false;
  WORD v = 0;
  for (char16_t c : text) {
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) return false;
    v = static_cast<WORD>(v * 16 + d);
  }
  *out = v;
  return true;
}

// Accepts null pointers because the argument check in VerQueryValueW also ends here. It clears the
// outputs and does not set the last error.
BOOL NotFound(LPVOID* buffer, UINT* len) {
  if (buffer) *buffer = nullptr;
  if (len) *len = 0;
  return FALSE;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, DWORD* lpdwHandle) {
  // Cleared before anything can fail, so the caller sees 0 on the error path too.
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<BYTE> block;
  if (!LoadBlock(lptstrFilename, &block)) return 0;
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData || dwLen == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> block;
  if (!LoadBlock(lptstrFilename, &block)) return FALSE;
  // A short buffer is not an error: it gets the first dwLen bytes. In a longer one the bytes past
  // the block are left as they were.
  size_t n = std::min<size_t>(dwLen, block.size());
  std::memcpy(lpData, block.data(), n);
  // A cut copy says how long it is, so VerQueryValueW never reads past it.
  if (n >= version::kHeaderSize && n < block.size()) {
    // Bytes 4 to 7 hold the total size, lowest byte first; a copy cut to 300 bytes gets 2C 01 00
    // 00. If the cut runs through an entry, the check in VerQueryValueW then fails and nothing is
    // found.
    BYTE* p = static_cast<BYTE*>(lpData);
    p[4] = static_cast<BYTE>(n);
    p[5] = static_cast<BYTE>(n >> 8);
    p[6] = static_cast<BYTE>(n >> 16);
    p[7] = static_cast<BYTE>(n >> 24);
  }
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return NotFound(lplpBuffer, puLen);
  const BYTE* data = static_cast<const BYTE*>(pBlock);
  if (std::memcmp(data, version::kMagic, 4) != 0) return NotFound(lplpBuffer, puLen);
  // The caller passes no length, so the size comes from the block's own header.
  size_t size = U32(data + 4);
  // This check lets the walk below follow the stored lengths without testing bounds again.
  if (!version::IsWellFormed(data, size)) return NotFound(lplpBuffer, puLen);

  // Split the path into its parts.
  std::u16string_view path(lpSubBlock);
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    // Empty parts are skipped, so a leading or doubled backslash makes no difference. A lone
    // backslash leaves no parts and ends as not found.
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  size_t translations = U16(data + 8), strings = U16(data + 10);
  if (parts.size() == 2 && EqualsNoCase(parts[0], u"VarFileInfo") && EqualsNoCase(parts[1], u"Translation")) {
    // The length returned for this query is in bytes, 4 for each language and code page pair: two
    // pairs give 8.
    if (translations == 0) return NotFound(lplpBuffer, puLen);
    *lplpBuffer = const_cast<BYTE*>(data + version::kHeaderSize);
    *puLen = static_cast<UINT>(translations * 4);
    return TRUE;
  }
  WORD language = 0, codePage = 0;
  // The middle part is the language and code page in hex: "040904B0" gives 0x0409 and 0x04B0
  // (1200, UTF-16).
  if (parts.size() != 3 || !EqualsNoCase(parts[0], u"StringFileInfo") || parts[1].size() != 8 ||
      !ParseHex4(parts[1].substr(0, 4), &language) || !ParseHex4(parts[1].substr(4), &codePage))
    return NotFound(lplpBuffer, puLen);
  // The strings follow the translation table; with two pairs they start at 12 + 8 = 20.
  size_t pos = version::kHeaderSize + translations * 4;
  for (size_t s = 0; s < strings; ++s) {
    const BYTE* e = data + pos;
    size_t nameLen = U16(e + 4), valueLen = U16(e + 6);
    const BYTE* name = e + 8;
    // Skips the name and its terminator. The length returned for a string counts characters and
    // includes the value's terminator, unlike the byte count of the translation query.
    const BYTE* value = name + 2 * (nameLen + 1);
    // Moved on before the comparisons, so each continue goes to the next entry. A name of 7 and a
    // value of 5 characters take 8 + 16 + 12 = 36 bytes.
    pos += 8 + 2 * (nameLen + 1) + 2 * (valueLen + 1);
    if (U16(e) != language || U16(e + 2) != codePage || nameLen != parts[2].size()) continue;
    // Copied out because the block is plain bytes, which need not be aligned for char16_t.
    std::u16string entryName(nameLen, u'\0');
    std::memcpy(entryName.data(), name, 2 * nameLen);
    if (!EqualsNoCase(entryName, parts[2])) continue;
    *lplpBuffer = const_cast<BYTE*>(value);
    *puLen = static_cast<UINT>(valueLen + 1);
    return TRUE;
  }
  return NotFound(lplpBuffer, puLen);
}

}  // namespace platform
