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
  // Records at a level, written only when the level is switched on and a log object exists.
  template <typename... Args>
  void Info(platform::LPCWSTR format, Args... args) {
    if ((_getFeatureFlag() & LEC_Info) && GetLogObject()) _LogFmtInfo(format, args...);
  }
  template <typename... Args>
  void Warn(platform::LPCWSTR format, Args... args) {
    if ((_getFeatureFlag() & LEC_Warning) && GetLogObject()) _LogFmtWarn(format, args...);
  }
  template <typename... Args>
  void Error(platform::LPCWSTR format, Args... args) {
    if ((_getFeatureFlag() & LEC_Error) && GetLogObject()) _LogFmtError(format, args...);
  }
  template <typename... Args>
  void DataInfo(platform::LPCWSTR format, Args... args) {
    if ((_getDataFlag() & LEC_Info) && GetLogObject()) _LogDataFmtInfo(format, args...);
  }
  bool DataLogOn() { return (_getDataFlag() & LEC_Info) && GetLogObject(); }

  CSCSIDevice* m_pSCSIDevice = nullptr;
  CUSBDevice* m_pUSBDevice = nullptr;
};
