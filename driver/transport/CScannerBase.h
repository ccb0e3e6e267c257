// The engine command object's base: the device it talks through and the command entry that logs
// each command block with its data.
#pragma once

#include "common/LogClient.h"
#include "platform/base.h"

class CDevice;
class CUSBDevice;
class CSCSIDevice;  // a device kind this system has no implementation of

// Direction of a command's data phase.
enum : platform::DWORD { SCSI_DIR_NONE = 0, SCSI_DIR_READ = 1, SCSI_DIR_WRITE = 2 };
// Kinds of device object.
enum : platform::DWORD { DEVICE_KIND_USB = 0, DEVICE_KIND_SCSI = 1 };

class CScannerBase : public CLogClient {
 public:
  CScannerBase();
  ~CScannerBase() override;

  virtual platform::BOOL SetDeviceObject(CDevice* device, platform::DWORD kind);
  virtual platform::BOOL SendCommandBlock(const platform::BYTE* block, platform::DWORD blockLength,
                                          platform::BYTE* data, platform::DWORD dataLength,
                                          platform::DWORD direction);

  // TRUE when the command completed without a check condition.
  platform::BOOL DoSCSICommand(const platform::BYTE* block, platform::DWORD blockLength, platform::BYTE* data,
                               platform::DWORD dataLength, platform::DWORD direction);

  void LogCommandBeforeSend(const platform::BYTE* block, platform::DWORD blockLength,
                            const platform::BYTE* data, platform::DWORD dataLength, platform::DWORD direction);
  void LogCommandAfterSend(const platform::BYTE* block, platform::DWORD blockLength,
                           const platform::BYTE* data, platform::DWORD dataLength, platform::DWORD direction);

 protected:
  bool DataLogOn() { return (_getDataFlag() & LEC_Info) && GetLogObject(); }

  CSCSIDevice* m_pSCSIDevice = nullptr;
  CUSBDevice* m_pUSBDevice = nullptr;
};
