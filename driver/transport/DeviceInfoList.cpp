/*
 * Requests the present still-image interfaces on construction and frees the set on destruction,
 * unless the request failed and left no set.
 */
#include "DeviceInfoList.h"

using namespace platform;

DeviceInfoList::DeviceInfoList(DWORD* error) {
  *error = ERROR_INVALID_PARAMETER;
  m_hSet = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr,
                                DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  *error = m_hSet == INVALID_HANDLE_VALUE ? platform::GetLastError() : ERROR_SUCCESS;
}

DeviceInfoList::~DeviceInfoList() {
  if (m_hSet != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_hSet);
}
