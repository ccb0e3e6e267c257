// The device-file calls: open by interface path, transfers, outcomes and cancels.
#include <chrono>
#include <cstring>

#include "platform/faults.h"
#include "platform/thread.h"
#include "platform/usb.h"
#include "usb_device_file.h"
#include "usbdev/UsbWire.h"
#include "usbhub_dispatch.h"

namespace platform {
namespace {

using detail::UsbDeviceFile;
using detail::UsbTransfer;
using test::UsbOperation;

// Null when the handle does not name a USB device file.
std::shared_ptr<UsbDeviceFile> FileOf(HANDLE h) {
  return detail::LookupHandleAs<UsbDeviceFile>(h);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Common checks of every transfer call; null when the call already failed.
std::shared_ptr<UsbDeviceFile> TransferTarget(HANDLE h, LPOVERLAPPED ov) {
  detail::EnterPlatformCall();
  // The shared pointer keeps the file object alive for the whole call, even if another thread
  // closes the handle.
  auto file = FileOf(h);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (ov == nullptr) {
    // Handles are opened for overlapped I/O only.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return file;
}

// Handles both the reset and the cancel of a data pipe; the input buffer begins with the pipe
// number.
BOOL PipeRequest(const std::shared_ptr<UsbDeviceFile>& file, DWORD code, LPVOID in, DWORD inSize,
                 DWORD* returned, LPOVERLAPPED ov) {
  if (in == nullptr || inSize < sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD pipe;
  // Copied, since the caller's buffer need not be aligned for a DWORD.
  std::memcpy(&pipe, in, sizeof pipe);
  if (pipe != READ_DATA_PIPE && pipe != WRITE_DATA_PIPE) return Fail(ERROR_INVALID_PARAMETER);
  UsbTransfer t;
  if (code == IOCTL_RESET_PIPE) {
    t.operation = UsbOperation::kResetPipe;
    t.frameKind = usbdev::kKindResetPipe;
    t.payload = usbdev::U32Payload(pipe);
    t.wirePipe = pipe;
  } else {
    // A cancel travels on the control pipe and names its target in the payload, whereas a reset is
    // filed under the pipe itself. Unsent transfers of the target are aborted before the cancel
    // starts.
    t.operation = UsbOperation::kCancelPipe;
    t.frameKind = usbdev::kKindCancel;
    t.payload = usbdev::U32PairPayload(usbdev::kCancelPipe, pipe);
    t.wirePipe = usbdev::kPipeControl;
    file->AbortUnsentOnPipe(pipe);
  }
  return file->Start(std::move(t), ov, returned);
}

BOOL UsbRequest(const std::shared_ptr<UsbDeviceFile>& file, LPVOID in, DWORD inSize, LPVOID out,
                DWORD outSize, DWORD* returned, LPOVERLAPPED ov) {
  if (in == nullptr || inSize < sizeof(IO_BLOCK_EX)) return Fail(ERROR_INVALID_PARAMETER);
  IO_BLOCK_EX block;
  std::memcpy(&block, in, sizeof block);
  // The setup packet has 16-bit fields, so larger values are refused rather than cut: a length of
  // 0x10000 would otherwise turn into 0.
  if (block.uLength > 0xFFFF || block.uOffset > 0xFFFF || block.uIndex > 0xFFFF)
    return Fail(ERROR_INVALID_PARAMETER);
  usbdev::SetupPacket setup;
  bool dirIn = block.fTransferDirectionIn != 0;
  // Bit 7 of the request type is the direction, and fTransferDirectionIn overrides what the caller
  // put there: 0x40 becomes 0xC0 for an inward transfer, and 0xC0 becomes 0x40 for an outward one.
  setup.bmRequestType = static_cast<std::uint8_t>(dirIn ? (block.bmRequestType | 0x80)
                                                        : (block.bmRequestType & 0x7F));
  setup.bRequest = block.bRequest;
  setup.wValue = static_cast<std::uint16_t>(block.uOffset);
  setup.wIndex = static_cast<std::uint16_t>(block.uIndex);
  setup.wLength = static_cast<std::uint16_t>(block.uLength);
  UsbTransfer t;
  t.operation = UsbOperation::kControl;
  t.frameKind = usbdev::kKindControl;
  t.wirePipe = usbdev::kPipeControl;
  std::vector<std::uint8_t> data;
  if (dirIn) {
    // The data stage lands in the output buffer, which must hold all of it.
    if (block.uLength > 0 && (out == nullptr || outSize < block.uLength))
      return Fail(ERROR_INVALID_PARAMETER);
    // The data arrives after this call may have returned, so the caller must keep the buffer until
    // the transfer completes.
    t.inBuffer = static_cast<BYTE*>(out);
    t.inCapacity = block.uLength;
  } else {
    if (block.uLength > 0 && block.pbyData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Outgoing bytes are copied now. A length of 0 with a null pointer gives an empty range.
    data.assign(block.pbyData, block.pbyData + block.uLength);
    t.outBytes = block.uLength;
  }
  t.payload = usbdev::ControlPayload(setup, data);
  return file->Start(std::move(t), ov, returned);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  detail::EnterPlatformCall();
  HANDLE node = INVALID_HANDLE_VALUE;
  // Hub nodes get the first look at the name. When this returns true, `node` is the final answer
  // and the device-file rules below are not applied.
  if (fileName != nullptr && detail::OpenUsbHubNode(fileName, desiredAccess, shareMode, securityAttributes,
                                                    creationDisposition, flagsAndAttributes, templateFile, &node))
    return node;
  constexpr DWORD kKnownFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_SESSION_AWARE | FILE_ATTRIBUTE_SYSTEM;
  // Access must be generic read, write or both, with no other bits. FILE_FLAG_OVERLAPPED is
  // required because the transfer calls refuse a null OVERLAPPED; the other two known flags are
  // accepted without effect here.
  if (fileName == nullptr || (desiredAccess & (GENERIC_READ | GENERIC_WRITE)) == 0 ||
      (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0 ||
      (shareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE)) != 0 || securityAttributes != nullptr ||
      creationDisposition != OPEN_EXISTING || (flagsAndAttributes & ~kKnownFlags) != 0 ||
      (flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0 || templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string path(fileName);
  DWORD error = 0;
  if (detail::ShouldFail("CreateFileW", path, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // No socket for the path means no such device; a socket that cannot be opened reports the error
  // from Open instead.
  std::optional<std::string> socket = detail::FindUsbDeviceSocket(path);
  if (!socket) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto file = UsbDeviceFile::Open(path, *socket, &error);
  if (!file) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = detail::AddHandle(std::move(file), desiredAccess);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED ov) {
  auto file = TransferTarget(h, ov);
  if (!file) return FALSE;
  // An empty read is refused, unlike an empty write.
  if (buffer == nullptr || bytesToRead == 0 || bytesToRead > usbdev::kMaxPayload)
    return Fail(ERROR_INVALID_PARAMETER);
  UsbTransfer t;
  t.operation = UsbOperation::kRead;
  t.frameKind = usbdev::kKindBulkIn;
  // A read's frame carries just the pipe and the wanted count; the data comes back into inBuffer,
  // which must outlive the transfer.
  t.payload = usbdev::U32PairPayload(usbdev::kPipeBulkIn, bytesToRead);
  t.wirePipe = usbdev::kPipeBulkIn;
  t.inBuffer = static_cast<BYTE*>(buffer);
  t.inCapacity = bytesToRead;
  return file->Start(std::move(t), ov, bytesRead);
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED ov) {
  auto file = TransferTarget(h, ov);
  if (!file) return FALSE;
  // A write of 0 bytes is allowed, even with a null buffer. The limit is four bytes below that of
  // a read because the payload holds the pipe as well as the data.
  if ((buffer == nullptr && bytesToWrite != 0) || bytesToWrite > usbdev::kMaxPayload - 4)
    return Fail(ERROR_INVALID_PARAMETER);
  UsbTransfer t;
  t.operation = UsbOperation::kWrite;
  t.frameKind = usbdev::kKindBulkOut;
  t.payload = usbdev::BulkOutPayload(usbdev::kPipeBulkOut, static_cast<const std::uint8_t*>(buffer),
                                     bytesToWrite);
  t.wirePipe = usbdev::kPipeBulkOut;
  t.outBytes = bytesToWrite;
  return file->Start(std::move(t), ov, bytesWritten);
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, LPOVERLAPPED ov) {
  BOOL nodeResult = FALSE;
  // Asked before TransferTarget, so hub node handles are not held to its demand for a device file
  // and an OVERLAPPED.
  if (detail::UsbHubNodeControl(h, code, in, inSize, out, outSize, returned, ov, &nodeResult)) return nodeResult;
  auto file = TransferTarget(h, ov);
  if (!file) return FALSE;
  switch (code) {
    case IOCTL_SEND_USB_REQUEST:
      return UsbRequest(file, in, inSize, out, outSize, returned, ov);
    case IOCTL_RESET_PIPE:
    case IOCTL_CANCEL_IO:
      return PipeRequest(file, code, in, inSize, returned, ov);
    case IOCTL_WAIT_ON_DEVICE_EVENT: {
      // The buffer must hold a whole report. A larger one is accepted, but the capacity stays at
      // one report.
      if (out == nullptr || outSize < usbdev::kInterruptReportSize) return Fail(ERROR_INVALID_PARAMETER);
      UsbTransfer t;
      t.operation = UsbOperation::kEventWait;
      t.frameKind = usbdev::kKindEventWait;
      t.wirePipe = usbdev::kPipeInterrupt;
      t.inBuffer = static_cast<BYTE*>(out);
      t.inCapacity = usbdev::kInterruptReportSize;
      return file->Start(std::move(t), ov, returned);
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

// Reports the outcome of a transfer, either polling or waiting without a deadline. The transfer's
// status becomes the last error, and the result is TRUE only for ERROR_SUCCESS.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED ov, DWORD* transferred, BOOL wait) {
  (void)file;  // the record names its transfer; a handle closed meanwhile has completed it
  if (wait) detail::EnterPlatformWait();
  else detail::EnterPlatformCall();
  if (ov == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::unique_lock<std::mutex> lock(detail::UsbCompletionLock());
  // Whether a transfer is pending is decided by the table of started transfers, not by the record,
  // so a record that merely says STATUS_PENDING cannot cause an endless wait.
  if (detail::IsUsbTransferPending(ov)) {
    if (!wait) {
      lock.unlock();
      return Fail(ERROR_IO_INCOMPLETE);
    }
    detail::WaitUsbCompletion(lock, ov, detail::WaitBlock::kNoDeadline);
  } else if (ov->Internal == STATUS_PENDING) {
    // Never started here: there is nothing to wait for.
    lock.unlock();
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Both values are read under the completion lock, so they belong to the same outcome. Internal
  // is used directly as a Win32 error code.
  DWORD status = static_cast<DWORD>(ov->Internal);
  DWORD count = static_cast<DWORD>(ov->InternalHigh);
  lock.unlock();
  // Stored for a failed transfer too, so the caller can see the count recorded with the failure.
  if (transferred) *transferred = count;
  SetLastError(status);
  return status == ERROR_SUCCESS ? TRUE : FALSE;
}

// Passes on the calling thread's id, so transfers that other threads started on the same handle
// are not the target. Succeeds even when there was nothing to cancel.
BOOL CancelIo(HANDLE h) {
  detail::EnterPlatformCall();
  auto file = FileOf(h);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  file->CancelThreadTransfers(GetCurrentThreadId());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform
