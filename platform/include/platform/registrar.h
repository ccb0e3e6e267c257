// The registrar: applies a registration script (a table of keys with default and named values) to
// the registry, with %NAME% replacements, and removes it again.
//
// Key and value texts may hold %NAME% (names compared without regard to case; "%%" is one "%"); an
// unknown name fails the script with E_INVALIDARG before anything is written. Replacements given
// for the script's class win over the module's of the same name.
//
// Registration creates every key and writes its values; a kForceRemove key is deleted whole first.
// Un-registration removes the script's own values and keys, deepest first: a kForceRemove key goes
// whole, a normal key goes once nothing else is left in it, a kNoRemove key stays. Per-user
// registration puts what the script writes under HKEY_CLASSES_ROOT into HKCU\Software\Classes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/guid.h"
#include "platform/registry.h"

namespace platform {

enum class RegistrarKeyMode { kNormal, kNoRemove, kForceRemove };

struct RegistrarValue {
  std::u16string name;  // empty: the key's default value
  DWORD type = REG_SZ;  // REG_SZ; REG_DWORD (decimal or 0x hex text); REG_BINARY (hex pairs)
  std::u16string data;
};

struct RegistrarKey {
  std::u16string name;  // one segment (or several, separated by "\")
  RegistrarKeyMode mode = RegistrarKeyMode::kNormal;
  std::vector<RegistrarValue> values;
  std::vector<RegistrarKey> subkeys;
};

struct RegistrarScript {
  HKEY root = HKEY_CLASSES_ROOT;  // HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
  std::vector<RegistrarKey> keys;
};

using RegistrarReplacements = std::vector<std::pair<std::u16string, std::u16string>>;

// Registers (or, with registerIt false, removes) the script. Registry failures answer
// HRESULT_FROM_WIN32 of their error; what was written before a failure stays.
PLATFORM_API HRESULT ApplyRegistrarScript(const RegistrarScript& script, bool registerIt,
                                          const RegistrarReplacements& classReplacements,
                                          const RegistrarReplacements& moduleReplacements, bool perUser);

// The text with its %NAME% replacements made; E_INVALIDARG for an unknown name or a lone "%".
PLATFORM_API HRESULT ExpandRegistrarText(std::u16string_view text, const RegistrarReplacements& classReplacements,
                                         const RegistrarReplacements& moduleReplacements, std::u16string* out);

// Component categories: CLSID\{clsid}\Implemented Categories\{category} keys, added or removed
// ("Implemented Categories" itself goes when its last category does).
PLATFORM_API HRESULT RegisterClassCategories(REFCLSID clsid, const std::vector<GUID>& categories,
                                             bool registerIt, bool perUser);

}  // namespace platform
