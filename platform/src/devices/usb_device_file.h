// One open handle of a still-image USB device: its connection to the device socket, the transfers
// pending on it and the thread that reads the device's answers (private to libplatform).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/detail/kernel_object.h"
#include "platform/test/usb.h"
#include "platform/usb.h"
#include "usbdev/UsbWire.h"

namespace platform::detail {

// What one transfer asks of the device.
struct UsbTransfer {
  test::UsbOperation operation = test::UsbOperation::kRead;
  std::uint16_t frameKind = 0;         // usbdev FrameKind of the request
  std::vector<std::uint8_t> payload;   // request payload (built by the caller)
  DWORD wirePipe = 0;                  // pipe the transfer belongs to (for pipe cancels)
  BYTE* inBuffer = nullptr;            // where data of the answer goes
  DWORD inCapacity = 0;                // bytes that fit there
  DWORD outBytes = 0;                  // bytes sent (out transfers: the answer's count is at most this)
};

class UsbDeviceFile : public KernelObject {
 public:
  // Connects to the device's socket and checks its hello. Null with *error set when that fails.
  static std::shared_ptr<UsbDeviceFile> Open(const std::u16string& interfacePath,
                                             const std::string& socketPath, DWORD* error);
  ~UsbDeviceFile() override;

  bool IsWaitable() const override { return false; }
  bool TryAcquire() override { return false; }
  void OnLastHandleClosed() override { Shutdown(); }

  const std::u16string& InterfacePath() const { return path_; }

  // Starts a transfer for `overlapped`. Answers TRUE when it completed at once, else FALSE with the
  // last error set (ERROR_IO_PENDING while it runs).
  BOOL Start(UsbTransfer transfer, LPOVERLAPPED overlapped, DWORD* bytesDone);

  // Ends the calling thread's pending transfers with ERROR_OPERATION_ABORTED.
  void CancelThreadTransfers(DWORD threadId);
  // Ends with ERROR_OPERATION_ABORTED the transfers of a pipe that never reached the device (those
  // that did are answered "aborted" by the device itself).
  void AbortUnsentOnPipe(DWORD pipe);

 private:
  struct Pending {
    LPOVERLAPPED overlapped = nullptr;
    HANDLE event = nullptr;
    BYTE* inBuffer = nullptr;
    DWORD inCapacity = 0;
    DWORD outBytes = 0;
    DWORD maxAnswer = 0;               // most bytes a well-formed answer may report
    DWORD countLimit = 0xFFFFFFFFu;    // kShort fault: most bytes handed over
    DWORD threadId = 0;
    DWORD wirePipe = 0;
    std::uint16_t frameKind = 0;
    bool onWire = false;
    DWORD delayMs = 0;  // kDelay fault: hold the device's answer this long
    bool receiving = false;  // its answer's data is being received into inBuffer by the reader
  };
  struct Deferred {
    std::uint32_t id;
    std::uint64_t dueNs;
    DWORD status;
    std::vector<std::uint8_t> data;
    DWORD count;
  };

  UsbDeviceFile(std::u16string path, int fd, int wakeRead, int wakeWrite);

  void ReaderLoop();
  // Reads the frame whose first bytes wait on the socket and hands it on; false when the stream
  // ended or lost its framing.
  bool ReceiveFrame(std::vector<std::uint8_t>& payload);
  // The buffer an answer's `count` data bytes may be received into directly, marked as being
  // received (completion lock held); null when the answer needs the checks of HandleFrame.
  BYTE* ClaimDirectReceive(const usbdev::FrameHeader& h, std::uint32_t count);
  void HandleFrame(std::uint16_t kind, std::uint32_t id, const std::vector<std::uint8_t>& payload);
  void DeviceGone();
  bool Send(std::uint16_t kind, std::uint32_t id, const std::vector<std::uint8_t>& payload);
  void SendCancelRequest(std::uint32_t id);
  void Wake();
  void Shutdown();

  // Called with the completion lock held; hands out the event to set after it is released.
  // `data` holds the bytes that came with the answer (none for an OUT transfer, whose count is
  // what the device accepted); never more than that is copied. `inPlace`: they were received
  // into the transfer's buffer already.
  HANDLE CompleteLocked(std::uint32_t id, DWORD status, const std::uint8_t* data, std::size_t size, DWORD count,
                        bool inPlace = false);
  // Ends the pending transfers matched by `match` with `status`, marking those on the wire as
  // abandoned; answers the events to set and the wire ids to cancel. A transfer whose answer is
  // being received into its buffer is waited for (the lock is let go meanwhile) and ends with
  // that answer, so no buffer is handed back while the reader still writes into it.
  template <class Match>
  void AbortLocked(std::unique_lock<std::mutex>& lock, Match match, DWORD status, std::vector<HANDLE>* events,
                   std::vector<std::uint32_t>* wireIds);

  const std::u16string path_;
  int fd_;
  int wakeRead_;
  int wakeWrite_;
  std::thread reader_;
  std::mutex sendLock_;
  std::once_flag shutdownOnce_;

  // Guarded by the process-wide completion lock (UsbCompletionLock()).
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, Pending> pending_;
  std::set<std::uint32_t> abandoned_;  // ids the device may still answer; answers are dropped
  std::set<std::uint32_t> internal_;   // our own cancel requests
  std::deque<Deferred> deferred_;
  bool gone_ = false;
  bool closing_ = false;
};

// The lock under which every OVERLAPPED record of a device transfer is written, and the condition
// signalled after each completion.
std::mutex& UsbCompletionLock();
void NotifyUsbCompletion();
// Waits (completion lock held) until `overlapped` is no longer pending on any device file, or until
// the deadline (steady-clock nanoseconds; WaitBlock::kNoDeadline for none). True when it completed.
bool WaitUsbCompletion(std::unique_lock<std::mutex>& lock, LPOVERLAPPED overlapped,
                       std::uint64_t deadlineNs);
// Whether `overlapped` is pending on some device file (completion lock held).
bool IsUsbTransferPending(LPOVERLAPPED overlapped);

// The fault that applies to this call, if any (consumes one count of the rule).
std::optional<test::UsbFault> TakeUsbFault(const std::u16string& path, test::UsbOperation operation);

// The host socket of a present device interface (test attachments first, then the machine's
// presence table); nullopt when absent.
std::optional<std::string> FindUsbDeviceSocket(std::u16string_view interfacePath);

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace platform::detail
