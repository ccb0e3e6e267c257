// Device interface sets: snapshots of the present still-image interfaces.
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/faults.h"
#include "platform/setupapi.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace platform {
namespace {

// An HDEVINFO is a pointer to one of these. The paths do not change once the set is open, so a
// member index stays valid until the set is destroyed, even if devices come and go.
struct DeviceInfoSet {
  std::vector<std::u16string> paths;  // plug order at the time of the snapshot
};

// A handle is valid exactly while its pointer is in `open`. Checking membership compares the
// pointer without following it, so a stale handle is refused without touching freed memory.
struct Sets {
  std::mutex lock;
  std::set<DeviceInfoSet*> open;
};

Sets& TheSets() {
  // Never destroyed, so calls made while the process exits still find a live mutex.
  static Sets* sets = new Sets;
  return *sets;
}

// Runs `f` on the set behind a handle, under the lock; false with ERROR_INVALID_HANDLE.
template <class F>
BOOL WithSet(HDEVINFO handle, F f) {
  Sets& s = TheSets();
  // Held until `f` returns, so the set cannot be deleted under it. The mutex is not recursive: `f`
  // must not call WithSet or another function that takes this lock.
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  if (!s.open.count(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return f(*set);
}

std::u16string IndexText(DWORD index) { return FromUtf8(std::to_string(index)); }

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
  detail::EnterPlatformCall();
  DWORD error = 0;
  if (detail::ShouldFail("SetupDiGetClassDevsW", u"", &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // This one flag combination is supported, without an enumerator; the window argument is ignored.
  if (!classGuid || enumerator || flags != (DIGCF_DEVICEINTERFACE | DIGCF_PRESENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_unique<DeviceInfoSet>();
  // Any other class yields a valid but empty set without asking the daemon, and its enumeration
  // ends at once with ERROR_NO_MORE_ITEMS.
  if (*classGuid == GUID_DEVINTERFACE_IMAGE) {
    std::vector<detail::PresentDevice> devices;
    if (!detail::ListPresentDevices(&devices, &error)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    for (auto& d : devices) set->paths.push_back(std::move(d.interfacePath));
  }
  Sets& s = TheSets();
  std::lock_guard<std::mutex> guard(s.lock);
  // Inserted while the unique_ptr still owns the set, so a throwing insert frees it. After release
  // the handle is the owner, until SetupDiDestroyDeviceInfoList.
  s.open.insert(set.get());
  SetLastError(ERROR_SUCCESS);
  return set.release();
}

// Callers count memberIndex up from 0 until ERROR_NO_MORE_ITEMS; with two paths, 0 and 1 succeed
// and 2 ends the list.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  detail::EnterPlatformCall();
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (deviceInfoData || !interfaceClassGuid || !data) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    DWORD error = 0;
    if (detail::ShouldFail("SetupDiEnumDeviceInterfaces", IndexText(memberIndex), &error)) {
      SetLastError(error);
      return FALSE;
    }
    // A class other than the image one is treated as the end of the list, not as a bad parameter.
    if (*interfaceClassGuid != GUID_DEVINTERFACE_IMAGE || memberIndex >= set.paths.size()) {
      SetLastError(ERROR_NO_MORE_ITEMS);
      return FALSE;
    }
    data->InterfaceClassGuid = GUID_DEVINTERFACE_IMAGE;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = ULONG_PTR{memberIndex} + 1;  // which member the record names
    return TRUE;
  });
}

// Meant to be called twice: first with a null buffer and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but reports the size, then with a buffer of that size whose cbSize
// holds the fixed size of the structure, not of the buffer.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detailData, DWORD detailSize,
                                      DWORD* requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
  detail::EnterPlatformCall();
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!data || deviceInfoData) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    // Reserved is the member index plus one, so a zeroed record is refused. With three paths, 1 to
    // 3 are accepted and stand for indexes 0 to 2.
    if (data->Reserved == 0 || data->Reserved > set.paths.size()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const DWORD index = static_cast<DWORD>(data->Reserved - 1);
    DWORD error = 0;
    if (detail::ShouldFail("SetupDiGetDeviceInterfaceDetailW", IndexText(index), &error)) {
      SetLastError(error);
      return FALSE;
    }
    const std::u16string& path = set.paths[index];
    // Counted from the offset of DevicePath, because the structure's own size already includes a
    // first character. A path of 10 units needs that offset plus 22 bytes, terminator included.
    const DWORD required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                              (path.size() + 1) * sizeof(WCHAR));
    if (detailData == nullptr) {
      if (detailSize != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
      }
      if (requiredSize) *requiredSize = required;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // The size is tested first, so cbSize is read only from a buffer large enough to hold it.
    if (detailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
        detailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    // Stored before the size test, so that a caller with too small a buffer learns what to
    // allocate.
    if (requiredSize) *requiredSize = required;
    if (detailSize < required) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(detailData->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
  });
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  detail::EnterPlatformCall();
  Sets& s = TheSets();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  // Erasing comes first: a second destroy of the same handle finds nothing and fails instead of
  // deleting twice.
  if (!s.open.erase(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete set;
  return TRUE;
}

}  // namespace platform

namespace platform {

// Treats each interface path as a device of its own, in the same order as
// SetupDiEnumDeviceInterfaces.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD memberIndex, PSP_DEVINFO_DATA info) {
  detail::EnterPlatformCall();
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    if (memberIndex >= set.paths.size()) {
      SetLastError(ERROR_NO_MORE_ITEMS);
      return FALSE;
    }
    info->ClassGuid = GUID_DEVINTERFACE_IMAGE;
    info->DevInst = memberIndex + 1;
    // The plain index, unlike the plus-one value in the interface record; SetupDiOpenDevRegKey
    // reads it back to find the path.
    info->Reserved = memberIndex;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  });
}

// Finds the driver key under the image class by comparing each subkey with the device's instance
// id and path. Failure is INVALID_HANDLE_VALUE, not null; on success the caller must close the
// key.
HKEY SetupDiOpenDevRegKey(HDEVINFO handle, PSP_DEVINFO_DATA info, DWORD scope, DWORD hwProfile, DWORD keyType,
                          REGSAM samDesired) {
  detail::EnterPlatformCall();
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  std::u16string path;
  BOOL known = WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA) || info->Reserved >= set.paths.size()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Copied out so that the set lock is not held during the daemon and registry calls below.
    path = set.paths[info->Reserved];
    return TRUE;
  });
  if (!known) return invalid;
  if (scope != DICS_FLAG_GLOBAL || hwProfile != 0 || keyType != DIREG_DRV) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return invalid;
  }
  std::u16string instanceId;
  detail::PresentDevice device;
  DWORD error = 0;
  // A failed lookup, for instance after an unplug, is not an error here: the instance id stays
  // empty and only SymbolicName can match.
  if (detail::LookupDeviceInterface(path, &device, &error)) instanceId = device.instanceId;

  static constexpr char16_t kClass[] =
      u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  RegKey classKey;
  if (classKey.Open(HKEY_LOCAL_MACHINE, kClass, KEY_READ) != ERROR_SUCCESS) {
    SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return invalid;
  }
  std::u16string byPath;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Reset on every turn, because the call takes the capacity in it and returns the name's
    // length.
    DWORD length = 256;
    if (RegEnumKeyExW(classKey.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegKey sub;
    if (sub.Open(classKey.get(), std::u16string_view(name, length), KEY_READ) != ERROR_SUCCESS) continue;
    std::u16string value;
    // An instance id match wins and ends the search, even over an earlier path match: if 0000
    // matches by path and 0001 by instance id, 0001 is opened.
    if (!instanceId.empty() && sub.QueryString(u"DeviceInstanceID", &value) == ERROR_SUCCESS &&
        EqualsNoCase(value, instanceId)) {
      byPath.assign(name, length);
      break;
    }
    // The first path match is kept as a fallback while the scan goes on.
    if (byPath.empty() && sub.QueryString(u"SymbolicName", &value) == ERROR_SUCCESS && EqualsNoCase(value, path))
      byPath.assign(name, length);
  }
  if (byPath.empty()) {
    SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return invalid;
  }
  HKEY key = nullptr;
  // Opened anew because the scan used KEY_READ, while the caller's rights are in samDesired.
  LONG rc = RegOpenKeyExW(classKey.get(), byPath.c_str(), 0, samDesired, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return invalid;
  }
  SetLastError(ERROR_SUCCESS);
  return key;
}

}  // namespace platform
