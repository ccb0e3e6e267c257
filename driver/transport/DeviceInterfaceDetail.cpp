/*
 * Reads one interface's path in two calls: the first asks for the record's size, the second fills
 * a zeroed buffer of that size. DevicePath points into that buffer, so the pointer is valid only
 * as long as this object. A failure at any step leaves no buffer and a null path.
 */
#include "DeviceInterfaceDetail.h"

#include <new>

using namespace platform;

DeviceInterfaceDetail::DeviceInterfaceDetail(HDEVINFO set, DWORD memberIndex, DWORD* error) {
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  // An index past the last interface also fails here, which is how a caller walking the set finds
  // its end.
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, memberIndex, &data)) {
    *error = platform::GetLastError();
    return;
  }
  DWORD required = 0;
  if (SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) ||
      platform::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    // A size query cannot succeed; anything but "too small" is the call's failure.
    *error = platform::GetLastError();
    if (*error == ERROR_SUCCESS) *error = ERROR_INVALID_PARAMETER;
    return;
  }
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    *error = ERROR_INVALID_PARAMETER;
    return;
  }
  m_pBuffer.reset(new (std::nothrow) unsigned char[required]());
  if (!m_pBuffer) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(m_pBuffer.get());
  // SetupAPI expects the size of the fixed structure here, not that of the whole buffer.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
    *error = platform::GetLastError();
    m_pBuffer.reset();
    return;
  }
  *error = ERROR_SUCCESS;
}

LPCWSTR DeviceInterfaceDetail::DevicePath() const {
  if (!m_pBuffer) return nullptr;
  return reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(m_pBuffer.get())->DevicePath;
}
