/*
 * Writes a user's event profiles, scan profiles, locale and link cache path into that user's hive
 * under HKEY_USERS, and the user's SID under HKEY_LOCAL_MACHINE. SeedUserProfiles takes the parts
 * in that order and returns the first error, so what was written before a failure stays in the
 * registry.
 */
#include "buttonapp/ButtonApplication.h"
#include "platform/registry.h"

using namespace platform;
namespace names = outside::buttonapp;

namespace buttonapp {
namespace {

LONG SetText(RegKey& key, const char16_t* name, const std::optional<std::u16string>& value) {
  // An absent value counts as success and writes nothing; a value already in the registry is not
  // deleted.
  return value ? key.SetString(name, *value) : ERROR_SUCCESS;
}
LONG SetNumber(RegKey& key, const char16_t* name, const std::optional<DWORD>& value) {
  return value ? key.SetDword(name, *value) : ERROR_SUCCESS;
}

LONG WriteEventProfile(const std::u16string& parent, const EventProfile& p) {
  RegKey key;
  // The key is created before any value is looked at, so a profile with nothing but a subkey still
  // leaves an empty key.
  LONG rc = key.Create(HKEY_USERS, parent + u"\\" + p.subkey, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return rc;
  if ((rc = SetText(key, names::kProfileName, p.name)) != ERROR_SUCCESS) return rc;
  if ((rc = SetNumber(key, names::kProfileTransfer, p.transfer)) != ERROR_SUCCESS) return rc;
  if ((rc = SetText(key, names::kProfileLink, p.link)) != ERROR_SUCCESS) return rc;
  return SetText(key, names::kProfileScanConfig, p.scanConfig);
}

LONG WriteScanProfile(const std::u16string& path, const ScanProfile& p) {
  RegKey key;
  LONG rc = key.Create(HKEY_USERS, path, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return rc;
  if ((rc = SetNumber(key, names::kScanDataType, p.dataType)) != ERROR_SUCCESS) return rc;
  if ((rc = SetNumber(key, names::kScanXResolution, p.xResolution)) != ERROR_SUCCESS) return rc;
  if ((rc = SetNumber(key, names::kScanPageHeight, p.pageHeight)) != ERROR_SUCCESS) return rc;
  if ((rc = SetNumber(key, names::kScanPageWidth, p.pageWidth)) != ERROR_SUCCESS) return rc;
  if ((rc = SetText(key, names::kScanLucettaConfig, p.lucettaConfig)) != ERROR_SUCCESS) return rc;
  return SetText(key, names::kScanName, p.name);
}

}  // namespace

LONG SeedUserProfiles(const UserProfiles& profiles) {
  // Both strings go into the key paths, so they are checked before the first key is created.
  if (profiles.sid.empty() || profiles.friendlyName.empty()) return ERROR_INVALID_PARAMETER;
  LONG rc = ERROR_SUCCESS;
  // Without event profiles not even their parent key is created.
  if (!profiles.eventProfiles.empty()) {
    std::u16string parent = names::EventProfilesKey(profiles.sid, profiles.friendlyName);
    for (const auto& p : profiles.eventProfiles) {
      if ((rc = WriteEventProfile(parent, p)) != ERROR_SUCCESS) return rc;
    }
  }
  for (const auto& p : profiles.scanProfiles) {
    rc = WriteScanProfile(names::ScanProfileKey(profiles.sid, profiles.friendlyName, p.subkey), p);
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (profiles.locale) {
    RegKey key;
    if ((rc = key.Create(HKEY_USERS, names::InternationalKey(profiles.sid), KEY_ALL_ACCESS)) != ERROR_SUCCESS) return rc;
    if ((rc = key.SetString(names::kLocaleValue, *profiles.locale)) != ERROR_SUCCESS) return rc;
  }
  if (profiles.linkCachePath) {
    RegKey key;
    if ((rc = key.Create(HKEY_USERS, names::LinkManagerKey(profiles.sid), KEY_ALL_ACCESS)) != ERROR_SUCCESS) return rc;
    if ((rc = key.SetString(names::kLinkCacheValue, *profiles.linkCachePath)) != ERROR_SUCCESS) return rc;
  }
  if (profiles.recordCurrentUserSid) {
    RegKey key;
    // KEY_WOW64_64KEY selects the 64-bit registry view, so a 32-bit build writes the same key as a
    // 64-bit one. This step comes last, so the SID is recorded only after the profiles, locale and
    // cache path have been written.
    rc = key.Create(HKEY_LOCAL_MACHINE, names::kQsnKey, KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = key.SetString(names::kCurrentUserSidValue, profiles.sid)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace buttonapp
