// One interface of a device-information set with its detail record (the interface path).
#pragma once

#include <memory>

#include "platform/setupapi.h"

class DeviceInterfaceDetail {
 public:
  // error: 0 when the detail was read, 8 when its buffer could not be allocated, else the error of
  // the failing call.
  DeviceInterfaceDetail(platform::HDEVINFO set, platform::DWORD memberIndex, platform::DWORD* error);
  DeviceInterfaceDetail(const DeviceInterfaceDetail&) = delete;
  DeviceInterfaceDetail& operator=(const DeviceInterfaceDetail&) = delete;

  // The interface path, or null without a detail.
  platform::LPCWSTR DevicePath() const;

 private:
  std::unique_ptr<unsigned char[]> m_pBuffer;
};
