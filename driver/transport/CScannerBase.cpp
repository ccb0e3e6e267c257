/*
 * Binds a scanner object to its USB device and wraps each command in data logging. DoSCSICommand
 * logs the block and any outgoing data, calls the virtual SendCommandBlock, then logs incoming
 * data if that succeeded. The base SendCommandBlock transfers nothing and answers FALSE, so
 * commands succeed only through a derived class that overrides it.
 */
#include "CScannerBase.h"

#include "CUSBDevice.h"
#include "FormatHexDump.h"
#include "common/LogInterface.h"

using platform::BOOL;
using platform::BYTE;
using platform::DWORD;

CScannerBase::CScannerBase() : CLogClient(u"Scanner Base") {}

CScannerBase::~CScannerBase() = default;

BOOL CScannerBase::SetDeviceObject(CDevice* device, DWORD kind) {
  if (kind == DEVICE_KIND_USB) {
    // A device of another class, or null, casts to null and also drops the device set before;
    // another kind leaves the earlier one in place. The pointer is not deleted here, so the device
    // must outlive its use.
    m_pUSBDevice = dynamic_cast<CUSBDevice*>(device);
    if (m_pUSBDevice != nullptr) return TRUE;
  }
  Error(u"Attempt to set an incompatible device object failed.");
  return FALSE;
}

BOOL CScannerBase::SendCommandBlock(const BYTE*, DWORD, BYTE*, DWORD, DWORD) {
  Info(u"DoSCSICommand Entered.");
  Info(u"DoSCSICommand Exit. [%s]", u"FALSE");
  return FALSE;
}

BOOL CScannerBase::DoSCSICommand(const BYTE* block, DWORD blockLength, BYTE* data, DWORD dataLength,
                                 DWORD direction) {
  Info(u"DoSCSICommand Entered.");
  if (DataLogOn()) LogCommandBeforeSend(block, blockLength, data, dataLength, direction);
  BOOL result = FALSE;
  // Sends only while m_pSCSIDevice is null; otherwise the command answers FALSE unsent.
  if (m_pSCSIDevice == nullptr) result = SendCommandBlock(block, blockLength, data, dataLength, direction);
  // After a failed command the read buffer may hold nothing meaningful, so it is not dumped.
  if (result && DataLogOn()) LogCommandAfterSend(block, blockLength, data, dataLength, direction);
  Info(u"DoSCSICommand Exit. [%s]", result ? u"TRUE" : u"FALSE");
  return result;
}

void CScannerBase::LogCommandBeforeSend(const BYTE* block, DWORD blockLength, const BYTE* data,
                                        DWORD dataLength, DWORD direction) {
  if (!DataLogOn()) return;
  std::u16string text = u"Before Sending Command:\n";
  text += direction == SCSI_DIR_READ ? u"(Read Data)\n" : direction == SCSI_DIR_WRITE ? u"(Write Data)\n" : u"(No Data)\n";
  text += CLogInterface::FormatText(u"Cmd [%d]: ", blockLength);
  text += FormatHexDump(GetLogObject(), block, blockLength) + u"\n";
  if (direction == SCSI_DIR_WRITE && data != nullptr) {
    text += CLogInterface::FormatText(u"Data [%d]:", dataLength);
    text += FormatHexDump(GetLogObject(), data, dataLength) + u"\n";
  }
  _LogDataFmtInfo(u"%s", text.c_str());
}

void CScannerBase::LogCommandAfterSend(const BYTE* block, DWORD blockLength, const BYTE* data,
                                       DWORD dataLength, DWORD direction) {
  // Outgoing data was logged before the send, so only a read has something new to show.
  if (direction != SCSI_DIR_READ || data == nullptr || !DataLogOn()) return;
  std::u16string text = u"After Sending Command:\n(Read Data)\n";
  text += CLogInterface::FormatText(u"Cmd [%d]: ", blockLength);
  text += FormatHexDump(GetLogObject(), block, blockLength) + u"\n";
  text += CLogInterface::FormatText(u"Data [%d]: ", dataLength);
  text += FormatHexDump(GetLogObject(), data, dataLength);
  _LogDataFmtInfo(u"%s", text.c_str());
}
