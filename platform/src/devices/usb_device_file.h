// One open handle of a still-image USB device: its connection to the device socket, the transfers
// pending on it and who reads the device's answers (private to libplatform). A thread that waits
// for a transfer's event reads the answers itself while no one else reads (so a synchronous
// exchange costs no hand-off between threads); the file's own reader thread takes over the socket
// only for answers no one waits for, and watches for the device hanging up meanwhile.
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
    std::shared_ptr<KernelObject> eventObject;  // what a wait for this transfer waits on
    std::uint64_t startNs = 0;
  };
  // Who reads the socket now: no one, the file's reader thread, or a thread waiting for a transfer.
  enum class Reader { kNone, kThread, kWaiter };
  struct Deferred {
    std::uint32_t id;
    std::uint64_t dueNs;
    DWORD status;
    std::vector<std::uint8_t> data;
    DWORD count;
  };

  UsbDeviceFile(std::u16string path, int fd, int wakeRead, int wakeWrite, int timerFd);

  void ReaderLoop();
  // The reader thread's turn (completion lock held): whether it reads the socket until its next
  // look, handing the socket over or arming its timer as due.
  bool ReaderThreadReadsLocked(std::uint64_t now);
  // Whether some transfer still waits for an answer from the wire, and the earliest start of one.
  bool AnswerOwedLocked(std::uint64_t* oldestStartNs) const;
  // The reader thread looks again at `dueNs` unless it is to look earlier already.
  void ArmReaderTimerLocked(std::uint64_t dueNs);
  // A waiting thread that has become the reader reads answers until its wait may be over.
  void ReadForWaiter(WaitBlock& wake, std::uint64_t seen, std::uint64_t deadlineNs, InputSource* input);
  // Ends a turn at reading (completion lock held) and wakes whoever may take the next.
  void EndReadingLocked();
  // A transfer's caller waits for it without a wait on its event: the reader thread reads now.
  void ReadForCaller();
  friend class UsbWaitAssistant;
  friend bool WaitUsbCompletion(std::unique_lock<std::mutex>&, LPOVERLAPPED, std::uint64_t);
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
  int timerFd_;  // wakes the reader thread when answers may be owed with no one reading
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
  Reader reading_ = Reader::kNone;
  bool handOverWanted_ = false;  // a waiting thread wants the socket from the reader thread
  bool readNow_ = false;         // a caller waits without a wait on its event
  bool hangUpSeen_ = false;      // the device hung up while a waiter was reading
  std::uint64_t lastReadEndNs_ = 0;
  std::uint64_t timerDueNs_ = 0;  // 0: not armed
  std::vector<std::uint8_t> frame_;  // the current reader's receive buffer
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
