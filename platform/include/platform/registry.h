// The registry: one SQLite database under the machine root, shared by every process of the root.
//
// Roots: HKEY_LOCAL_MACHINE; HKEY_USERS with one hive per SID; HKEY_CURRENT_USER = HKEY_USERS\<SID of
// the process's user>; HKEY_CLASSES_ROOT = HKCU\Software\Classes over HKLM\Software\Classes (a key is
// taken from the user's tree when it exists there; new keys go to HKLM\Software\Classes unless their
// parent exists in the user's tree, or HKCR is overridden with RegOverridePredefKey).
// HKLM\SOFTWARE has a 64-bit (native, default) and a 32-bit tree: KEY_WOW64_32KEY selects the 32-bit
// one, stored as HKLM\SOFTWARE\WOW6432Node; KEY_WOW64_64KEY the native one; every other key is shared.
// Key and value names are case-insensitive and case-preserving; the default value has the empty name.
// Data is stored exactly as written (no terminator added, REG_EXPAND_SZ never expanded).
// Every call answers a Windows error number (LONG), as the Windows registry functions do; a key
// deleted while a handle to it is open makes later calls on that handle answer ERROR_KEY_DELETED.
// Handles belong to the process; a change of machine root (test/root.h) invalidates them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace platform {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u));

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types. Others are refused with ERROR_INVALID_PARAMETER.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// RegCreateKeyExW options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key; never creates one. Missing: ERROR_FILE_NOT_FOUND; a key made read-only (test
// hook) opened with a write right: ERROR_ACCESS_DENIED. ulOptions must be 0. A null or empty subkey
// opens a new handle to hKey itself.
PLATFORM_API LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                PHKEY phkResult);

// Opens or creates the key, with every missing level. lpClass must be null or empty, dwOptions
// REG_OPTION_NON_VOLATILE, lpSecurityAttributes null. Needs KEY_CREATE_SUB_KEY on hKey when a level
// is created.
PLATFORM_API LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                  DWORD dwOptions, REGSAM samDesired,
                                  LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                  PHKEY phkResult, DWORD* lpdwDisposition);
// RegCreateKeyExW with KEY_ALL_ACCESS.
PLATFORM_API LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);

// Type and byte size of a value; null lpData asks the size only; a buffer too small answers
// ERROR_MORE_DATA with *lpcbData set to the needed size. Missing value: ERROR_FILE_NOT_FOUND. Needs
// KEY_QUERY_VALUE.
PLATFORM_API LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType,
                                   BYTE* lpData, DWORD* lpcbData);

// Writes a value (a rewritten value keeps its place in the creation order). Needs KEY_SET_VALUE.
PLATFORM_API LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                 const BYTE* lpData, DWORD cbData);

// Missing value: ERROR_FILE_NOT_FOUND. Needs KEY_SET_VALUE.
PLATFORM_API LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a leaf key: a key with subkeys answers ERROR_ACCESS_DENIED, a missing one
// ERROR_FILE_NOT_FOUND. The Ex form takes the view flag of samDesired; Reserved must be 0.
PLATFORM_API LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
PLATFORM_API LONG RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved);

// Deletes the subkey with all its subkeys and values; with a null subkey, the subkeys and values of
// hKey itself (the key stays).
PLATFORM_API LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Subkeys in the order of their upper-cased names compared by UTF-16 code unit ("F1", "F10", "F2").
// *lpcchName is the buffer size in characters with the terminator; on success the length without it.
// Past the end: ERROR_NO_MORE_ITEMS; a name that does not fit: ERROR_MORE_DATA. lpClass must be null;
// lpftLastWriteTime, when given, gets 0. Needs KEY_ENUMERATE_SUB_KEYS.
PLATFORM_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName,
                                DWORD* lpReserved, LPWSTR lpClass, DWORD* lpcchClass,
                                FILETIME* lpftLastWriteTime);

// Values in creation order. lpValueName/lpcchValueName as RegEnumKeyExW's name; type and data as
// RegQueryValueExW (null lpData asks the size). Past the end: ERROR_NO_MORE_ITEMS. Needs
// KEY_QUERY_VALUE.
PLATFORM_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName,
                                DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

// Closing a predefined root succeeds and does nothing; an unknown handle answers ERROR_INVALID_HANDLE.
PLATFORM_API LONG RegCloseKey(HKEY hKey);

// Writes every committed change of the registry into its database file (hKey: any open key or a
// predefined root), so that the file alone holds it. ERROR_REGISTRY_IO_FAILED (1016) when that
// cannot be done now.
PLATFORM_API LONG RegFlushKey(HKEY hKey);

// Maps HKEY_CLASSES_ROOT onto another open key for this process (per-user registration maps it onto
// HKCU\Software\Classes); a null hNewHKey restores the default. Only HKEY_CLASSES_ROOT.
PLATFORM_API LONG RegOverridePredefKey(HKEY hKey, HKEY hNewHKey);

// Owner of one open key; closes it in its destructor.
class PLATFORM_API RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : key_(other.release()) {}
  RegKey& operator=(RegKey&& other) noexcept;

  // RegOpenKeyExW / RegCreateKeyExW into this owner (closing what it held). Answer the error number.
  LONG Open(HKEY parent, std::u16string_view subKey, REGSAM access);
  LONG Create(HKEY parent, std::u16string_view subKey, REGSAM access, DWORD* disposition = nullptr);
  void Close();

  HKEY get() const { return key_; }
  HKEY release() {
    HKEY k = key_;
    key_ = nullptr;
    return k;
  }
  explicit operator bool() const { return key_ != nullptr; }

  // Typed reads: ERROR_FILE_NOT_FOUND when missing, ERROR_INVALID_DATA when the type or size is not
  // what the form needs. QueryString takes REG_SZ and REG_EXPAND_SZ, up to the first zero.
  LONG QueryDword(std::u16string_view name, DWORD* value) const;
  LONG QueryString(std::u16string_view name, std::u16string* value) const;
  LONG QueryBinary(std::u16string_view name, std::vector<BYTE>* value, DWORD* type = nullptr) const;
  // Typed writes: a REG_SZ is stored with its terminating zero, a REG_DWORD as 4 bytes.
  LONG SetDword(std::u16string_view name, DWORD value);
  LONG SetString(std::u16string_view name, std::u16string_view value, DWORD type = REG_SZ);

 private:
  HKEY key_ = nullptr;
};

constexpr DWORD ERROR_INVALID_DATA = 13;

namespace detail {
// The SID whose hive is HKEY_CURRENT_USER: set by the process's identity; until then the Linux
// environment variable PLATFORM_USER_SID, else kDefaultUserSid.
inline constexpr char16_t kDefaultUserSid[] = u"S-1-5-21-1000-1000-1000-1001";
PLATFORM_API void SetCurrentUserSid(std::u16string_view sid);
PLATFORM_API std::u16string CurrentUserSid();
}  // namespace detail

}  // namespace platform
