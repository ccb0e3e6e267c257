// Scope guard of one device-information set of the still-image interface class.
#pragma once

#include "platform/setupapi.h"

class DeviceInfoList {
 public:
  // error: 87 until the set was asked for, then 0 or the failure's error.
  explicit DeviceInfoList(platform::DWORD* error);
  ~DeviceInfoList();
  DeviceInfoList(const DeviceInfoList&) = delete;
  DeviceInfoList& operator=(const DeviceInfoList&) = delete;

  platform::HDEVINFO Get() const { return m_hSet; }

 private:
  platform::HDEVINFO m_hSet = platform::INVALID_HANDLE_VALUE;
};
