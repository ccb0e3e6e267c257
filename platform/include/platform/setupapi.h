// Device interface enumeration over the table of present still-image interfaces.
#pragma once

#include "platform/base.h"
#include "platform/guid.h"
#include "platform/message.h"
#include "platform/registry.h"

namespace platform {

using HDEVINFO = void*;

constexpr DWORD DIGCF_PRESENT = 0x00000002u;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010u;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}: still-image device interfaces.
inline constexpr GUID GUID_DEVINTERFACE_IMAGE{
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

constexpr DWORD SPINT_ACTIVE = 0x00000001u;

// A snapshot of the present interfaces of the class, in plug order. Only enumerator null and
// flags DIGCF_DEVICEINTERFACE | DIGCF_PRESENT (else INVALID_HANDLE_VALUE and
// ERROR_INVALID_PARAMETER); another class gives an empty set. Fails through
// ShouldFail("SetupDiGetClassDevsW").
PLATFORM_API HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent,
                                           DWORD flags);

// The index-th interface of the set: deviceInfoData null, data->cbSize 32 (else
// ERROR_INVALID_USER_BUFFER); past the end FALSE and ERROR_NO_MORE_ITEMS. Fails through
// ShouldFail("SetupDiEnumDeviceInterfaces", "<index>").
PLATFORM_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData,
                                              const GUID* interfaceClassGuid, DWORD memberIndex,
                                              PSP_DEVICE_INTERFACE_DATA data);

// The interface's path. With no buffer (detail null, size 0): FALSE, ERROR_INSUFFICIENT_BUFFER and
// the required size in *requiredSize; with detail->cbSize 8 and room: TRUE and the terminated
// DevicePath; too small: ERROR_INSUFFICIENT_BUFFER; another cbSize: ERROR_INVALID_USER_BUFFER.
// deviceInfoData must be null. Fails through ShouldFail("SetupDiGetDeviceInterfaceDetailW",
// "<index>").
PLATFORM_API BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                   DWORD detailSize, DWORD* requiredSize,
                                                   PSP_DEVINFO_DATA deviceInfoData);

// The index-th device of the set (one per interface): info->cbSize must be sizeof(SP_DEVINFO_DATA)
// (else ERROR_INVALID_USER_BUFFER); past the end FALSE and ERROR_NO_MORE_ITEMS.
PLATFORM_API BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA info);

// The device's driver key: the Image-class key (HKLM\SYSTEM\CurrentControlSet\Control\Class\{class}\NNNN)
// whose "DeviceInstanceID" names the device's instance, or else whose "SymbolicName" is its interface
// path. Only DICS_FLAG_GLOBAL, hardware profile 0 and DIREG_DRV (else ERROR_INVALID_PARAMETER); no
// such key: ERROR_KEY_DOES_NOT_EXIST. Failure answers INVALID_HANDLE_VALUE as the key.
constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001u;
constexpr DWORD DIREG_DEV = 0x00000001u;
constexpr DWORD DIREG_DRV = 0x00000002u;
constexpr DWORD ERROR_KEY_DOES_NOT_EXIST = 0xE0000204u;
PLATFORM_API HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD scope, DWORD hwProfile,
                                       DWORD keyType, REGSAM samDesired);

PLATFORM_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

}  // namespace platform
