// Test hooks for the registry: seed from a table, dump the store, read-only keys, failing operations.
//
// Key paths here name the stored tree: a root ("HKEY_LOCAL_MACHINE" or "HKLM", "HKEY_USERS" or "HKU",
// "HKEY_CURRENT_USER" or "HKCU" = HKU\<current SID>, "HKEY_CLASSES_ROOT" or "HKCR" =
// HKLM\SOFTWARE\Classes) and "\"-separated names, without view redirection: a key of the 32-bit view
// is named through "SOFTWARE\WOW6432Node".
//
// Everything here is stored in the registry database, so it holds for every process of the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"
#include "platform/registry.h"

namespace platform::test {

// One row of a seed table: a value, or (keyOnly) just the key.
struct RegistrySeed {
  std::u16string key;
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;  // the bytes as stored
  bool keyOnly = false;
};

PLATFORM_API RegistrySeed SeedKey(std::u16string key);
// REG_SZ / REG_EXPAND_SZ stored with one terminating zero.
PLATFORM_API RegistrySeed SeedSz(std::u16string key, std::u16string name, std::u16string_view text);
PLATFORM_API RegistrySeed SeedExpandSz(std::u16string key, std::u16string name,
                                       std::u16string_view text);
PLATFORM_API RegistrySeed SeedDword(std::u16string key, std::u16string name, DWORD value);
PLATFORM_API RegistrySeed SeedBinary(std::u16string key, std::u16string name, std::string bytes);
// Each text terminated, then one more zero.
PLATFORM_API RegistrySeed SeedMultiSz(std::u16string key, std::u16string name,
                                      const std::vector<std::u16string>& texts);

// Creates the keys and writes the values in table order, in one transaction. ERROR_SUCCESS, or the
// first error (ERROR_INVALID_PARAMETER for a bad key path), in which case nothing is written.
PLATFORM_API LONG SeedRegistry(const std::vector<RegistrySeed>& table);

// The stored tree at and below keyPath (empty: everything), keys depth-first in enumeration order,
// values in creation order, as UTF-8 text:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Zendrel]            a key ("[...] read-only" when made read-only)
//   "DisablePowerOff"=dword:00000001                 REG_DWORD of 4 bytes
//   @=sz:"text\0"                                    the default value; REG_SZ with its zero
//   "Path"=expand_sz:"%ProgramFiles%\x\0"            REG_EXPAND_SZ
//   "List"=multi_sz:"a\0b\0\0"                       REG_MULTI_SZ
//   "Blob"=binary:01 02 ff                           REG_BINARY (also a REG_DWORD of another size,
//                                                    as "dword(bytes):...")
// In texts "\" is "\\", '"' is "\"", a zero "\0", other units below 0x20 or above 0x7E "\uXXXX"; a text
// value of odd size is shown as "sz(bytes):..." with hex bytes.
PLATFORM_API std::string DumpRegistry(std::u16string_view keyPath = u"");

// A read-only key refuses opening or creating with a write right (KEY_SET_VALUE, KEY_CREATE_SUB_KEY,
// DELETE, WRITE_DAC, WRITE_OWNER) and writes, deletes and subkey creation through handles that were
// open before, all with ERROR_ACCESS_DENIED. ERROR_FILE_NOT_FOUND when the key is missing.
PLATFORM_API LONG SetKeyReadOnly(std::u16string_view keyPath, bool readOnly = true);

// Makes `operation` on the key at keyPath answer `error`, for `count` calls (-1: until cleared).
// Operations are named by their function: "RegOpenKeyExW", "RegCreateKeyExW", "RegQueryValueExW",
// "RegSetValueExW", "RegDeleteValueW", "RegDeleteKeyW" (also for RegDeleteKeyExW), "RegDeleteTreeW",
// "RegEnumKeyExW", "RegEnumValueW". The key an operation acts on is the opened or created key for
// the open and create calls, the deleted key for the delete calls, and the handle's key otherwise.
// The same names and the key path (in the "HKEY_LOCAL_MACHINE\..." form) also work as operation and
// argument of faults.h rules.
PLATFORM_API void FailKeyOperation(std::string_view operation, std::u16string_view keyPath,
                                   DWORD error, int count = -1);
PLATFORM_API void ClearKeyFaults();

// The SID whose hive is HKEY_CURRENT_USER in this process.
PLATFORM_API void SetUserSid(std::u16string_view sid);

}  // namespace platform::test
