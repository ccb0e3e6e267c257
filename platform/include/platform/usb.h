// The still-image USB device file: a device interface opened as an overlapped file.
//
// CreateFileW opens a present still-image device interface by its path (looked up without regard to
// case); each handle is its own connection to the device, so several handles of one or several
// processes may use one device at once. ReadFile is one bulk-in transfer on pipe 1, WriteFile one
// bulk-out transfer on pipe 2; DeviceIoControl carries the vendor control request, pipe reset, pipe
// cancel and the interrupt-report wait. Every transfer is overlapped: a call answers FALSE with
// ERROR_IO_PENDING (997) and completes later by filling the OVERLAPPED record and setting its event;
// GetOverlappedResult reads the outcome (996 while incomplete, 995 cancelled, 31 stall, 1167 device
// gone). CancelIo ends the calling thread's pending transfers on the handle with 995, and so does
// closing the handle for every transfer still pending on it.
#pragma once

#include "platform/base.h"
#include "platform/sync.h"

namespace platform {

// CreateFileW: the only form supported is the device-interface open of the still-image driver.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_SESSION_AWARE = 0x00800000u;

// Control codes of the still-image USB driver.
constexpr DWORD IOCTL_CANCEL_IO = 0x80002004u;
constexpr DWORD IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008u;
constexpr DWORD IOCTL_RESET_PIPE = 0x8000201Cu;
constexpr DWORD IOCTL_SEND_USB_REQUEST = 0x80002024u;

// Pipe selectors passed to IOCTL_RESET_PIPE and IOCTL_CANCEL_IO (a 32-bit input).
constexpr DWORD READ_DATA_PIPE = 1;
constexpr DWORD WRITE_DATA_PIPE = 2;

// What OVERLAPPED::Internal holds while a transfer runs.
constexpr ULONG_PTR STATUS_PENDING = 0x103;

// A device that does not exist (an injectable open failure).
constexpr DWORD ERROR_NO_SUCH_DEVICE = 433;

// The overlapped record in the Windows x64 layout. Internal holds STATUS_PENDING while the transfer
// runs, then its Win32 error (0 on success); InternalHigh the transferred byte count.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    LPVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
static_assert(sizeof(OVERLAPPED) == 32);

// Input of IOCTL_SEND_USB_REQUEST (24 bytes). uOffset becomes wValue, uLength wLength, uIndex wIndex.
// Out direction: uLength bytes from pbyData are sent. In direction: up to uLength bytes are returned
// into the call's output buffer.
struct IO_BLOCK_EX {
  ULONG uOffset;
  ULONG uLength;
  BYTE* pbyData;
  ULONG uIndex;
  BYTE bRequest;
  BYTE bmRequestType;
  BYTE fTransferDirectionIn;
  BYTE bPad;
};
using PIO_BLOCK_EX = IO_BLOCK_EX*;
static_assert(sizeof(IO_BLOCK_EX) == 24);

// The device-interface open: desiredAccess GENERIC_READ | GENERIC_WRITE (either or both), share
// mode read and/or write, no security attributes, OPEN_EXISTING, FILE_FLAG_OVERLAPPED required
// (FILE_FLAG_SESSION_AWARE and FILE_ATTRIBUTE_SYSTEM accepted and ignored), no template. Other
// arguments: INVALID_HANDLE_VALUE + ERROR_INVALID_PARAMETER. No such present interface:
// INVALID_HANDLE_VALUE + ERROR_FILE_NOT_FOUND. Close the handle with CloseHandle.
PLATFORM_API HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, HANDLE templateFile);

// Overlapped only: `overlapped` is required (else ERROR_INVALID_PARAMETER) and the byte-count
// pointer may be null. Normally FALSE + ERROR_IO_PENDING; TRUE when the transfer completed at once.
PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead,
                           LPOVERLAPPED overlapped);
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
                            LPOVERLAPPED overlapped);

// The four control codes above; any other: FALSE + ERROR_INVALID_PARAMETER. IOCTL_RESET_PIPE and
// IOCTL_CANCEL_IO take a 32-bit pipe selector (1 or 2); IOCTL_WAIT_ON_DEVICE_EVENT no input and an
// output of 16 bytes; IOCTL_SEND_USB_REQUEST an IO_BLOCK_EX.
PLATFORM_API BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                  DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                                  DWORD* bytesReturned, LPOVERLAPPED overlapped);

// The outcome of a transfer started on `file`. wait FALSE: FALSE + ERROR_IO_INCOMPLETE while it runs.
// wait TRUE: blocks (without dispatching messages) until it completes.
PLATFORM_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                      DWORD* numberOfBytesTransferred, BOOL wait);

// Ends every transfer the calling thread started on the handle with ERROR_OPERATION_ABORTED.
PLATFORM_API BOOL CancelIo(HANDLE file);

}  // namespace platform
