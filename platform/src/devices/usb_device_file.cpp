// The connection of one device handle: requests out, answers in, completions into OVERLAPPED records.
#include "usb_device_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/text.h"
#include "platform/thread.h"
#include "usbdev/SocketIo.h"
#include "usbdev/UsbWire.h"

namespace platform::detail {
namespace {

constexpr int kHelloTimeoutMs = 2000;
constexpr int kSocketIoTimeoutMs = 10000;  // bounds a send to a device that stopped reading
// How long an answer may be owed with no one reading before the reader thread reads it: longer than
// a synchronous exchange takes to reach its wait, short beside any time-out.
constexpr std::uint64_t kUnreadGraceNs = 10'000'000;

struct PendingRecord {
  int transfers = 0;
  UsbDeviceFile* file = nullptr;  // the file of its latest transfer
};

struct CompletionState {
  std::mutex lock;
  std::condition_variable completed;
  std::unordered_map<LPOVERLAPPED, PendingRecord> pending;  // records with a transfer in flight
  // The event objects of transfers on the wire, and their files: a wait on one may read for it.
  std::unordered_multimap<const KernelObject*, UsbDeviceFile*> awaited;
  std::set<WaitBlock*> followers;  // waits that found someone else reading
};

CompletionState& State() {
  static CompletionState* state = new CompletionState;  // never destroyed: reader threads may outlive main
  return *state;
}

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void SetEvents(const std::vector<HANDLE>& events) {
  for (HANDLE e : events)
    if (e != nullptr && e != INVALID_HANDLE_VALUE) SetEvent(e);
}

// Kinds whose answer count is a byte count the host asked for (the others report nothing to check).
bool CountsBytes(std::uint16_t requestKind) {
  return requestKind != usbdev::kKindCancel && requestKind != usbdev::kKindResetPipe;
}

// Wakes the waits that found the socket taken (completion lock held, so none of them is gone).
void NotifyFollowersLocked() {
  for (WaitBlock* w : State().followers) w->Notify();
  State().followers.clear();
}

}  // namespace

// Lets a thread that waits for a transfer's event read the device's answers itself.
class UsbWaitAssistant final : public WaitAssistant {
 public:
  bool Assist(const std::shared_ptr<KernelObject>* objects, DWORD count, WaitBlock& wake, std::uint64_t seen,
              std::uint64_t deadlineNs, InputSource* input) override {
    UsbDeviceFile* chosen = nullptr;
    {
      std::lock_guard<std::mutex> guard(UsbCompletionLock());
      auto& awaited = State().awaited;
      if (awaited.empty()) return false;
      for (DWORD i = 0; i < count && chosen == nullptr; ++i) {
        auto [from, to] = awaited.equal_range(objects[i].get());
        for (auto it = from; it != to; ++it) {
          UsbDeviceFile* f = it->second;
          if (f->closing_ || f->gone_) continue;
          if (f->reading_ == UsbDeviceFile::Reader::kNone) {
            f->reading_ = UsbDeviceFile::Reader::kWaiter;
            chosen = f;
            break;
          }
          State().followers.insert(&wake);
          if (f->reading_ == UsbDeviceFile::Reader::kThread && !f->handOverWanted_) {
            f->handOverWanted_ = true;
            f->Wake();
          }
        }
      }
    }
    if (chosen == nullptr) return false;
    chosen->ReadForWaiter(wake, seen, deadlineNs, input);
    return true;
  }

  void WaitEnded(WaitBlock& wake) override {
    std::lock_guard<std::mutex> guard(UsbCompletionLock());
    State().followers.erase(&wake);
  }
};

std::mutex& UsbCompletionLock() { return State().lock; }

void NotifyUsbCompletion() { State().completed.notify_all(); }

bool IsUsbTransferPending(LPOVERLAPPED overlapped) {
  return State().pending.count(overlapped) != 0;
}

bool WaitUsbCompletion(std::unique_lock<std::mutex>& lock, LPOVERLAPPED overlapped,
                       std::uint64_t deadlineNs) {
  auto done = [&] { return !IsUsbTransferPending(overlapped); };
  auto rec = State().pending.find(overlapped);
  if (rec != State().pending.end() && rec->second.file != nullptr) rec->second.file->ReadForCaller();
  if (deadlineNs == WaitBlock::kNoDeadline) {
    State().completed.wait(lock, done);
    return true;
  }
  auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
  return State().completed.wait_until(lock, deadline, done);
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::shared_ptr<UsbDeviceFile> UsbDeviceFile::Open(const std::u16string& interfacePath,
                                                   const std::string& socketPath, DWORD* error) {
  int fd = usbdev::ConnectUnix(socketPath);
  if (fd < 0) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  usbdev::SetIoTimeouts(fd, kSocketIoTimeoutMs);
  usbdev::FrameHeader header;
  std::vector<std::uint8_t> payload;
  std::optional<usbdev::Hello> hello;
  if (usbdev::ReadFrame(fd, header, payload, kHelloTimeoutMs) == usbdev::ReadResult::kFrame &&
      header.kind == usbdev::kKindHello)
    hello = usbdev::DecodeHello(payload);
  // A device that does not introduce itself as the interface we asked for is not that device.
  if (!hello || hello->version != usbdev::kProtocolVersion ||
      !EqualsIgnoreAsciiCase(FromUtf8(hello->path), interfacePath)) {
    ::close(fd);
    *error = ERROR_DEVICE_NOT_CONNECTED;
    return nullptr;
  }
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    ::close(fd);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer < 0) {
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // Lives for the process: waits still run while the process ends (a library closing its devices
  // at unload), after the static objects made later than the first open have ended.
  static UsbWaitAssistant* assistant = new UsbWaitAssistant;
  SetWaitAssistant(assistant);
  std::shared_ptr<UsbDeviceFile> file(new UsbDeviceFile(interfacePath, fd, wake[0], wake[1], timer));
  file->reader_ = std::thread([raw = file.get()] { raw->ReaderLoop(); });
  return file;
}

UsbDeviceFile::UsbDeviceFile(std::u16string path, int fd, int wakeRead, int wakeWrite, int timerFd)
    : path_(std::move(path)), fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite), timerFd_(timerFd) {}

UsbDeviceFile::~UsbDeviceFile() { Shutdown(); }

void UsbDeviceFile::Wake() {
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
}

bool UsbDeviceFile::Send(std::uint16_t kind, std::uint32_t id, const std::vector<std::uint8_t>& payload) {
  usbdev::FrameHeader h;
  h.kind = kind;
  h.id = id;
  h.length = static_cast<std::uint32_t>(payload.size());
  std::uint8_t raw[usbdev::kHeaderSize];
  usbdev::EncodeHeader(raw, h);
  std::lock_guard<std::mutex> guard(sendLock_);
  return usbdev::WriteAllTwo(fd_, raw, sizeof raw, payload.data(), payload.size());
}

void UsbDeviceFile::SendCancelRequest(std::uint32_t wireId) {
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> guard(UsbCompletionLock());
    if (gone_ || closing_) return;
    id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    internal_.insert(id);
  }
  Send(usbdev::kKindCancel, id, usbdev::U32PairPayload(usbdev::kCancelRequest, wireId));
}

HANDLE UsbDeviceFile::CompleteLocked(std::uint32_t id, DWORD status, const std::uint8_t* data, std::size_t size,
                                     DWORD count, bool inPlace) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  Pending& p = it->second;
  DWORD done = std::min(count, p.countLimit);
  if (p.inBuffer != nullptr) {
    done = std::min(done, p.inCapacity);
    std::size_t copied = std::min<std::size_t>(done, size);
    if (copied > 0 && !inPlace) std::memcpy(p.inBuffer, data, copied);
  } else {
    done = CountsBytes(p.frameKind) ? std::min(done, p.outBytes) : 0;
  }
  p.overlapped->InternalHigh = status == ERROR_SUCCESS ? done : 0;
  p.overlapped->Internal = status;
  HANDLE event = p.event;
  auto& records = State().pending;
  auto rec = records.find(p.overlapped);
  if (rec != records.end() && --rec->second.transfers == 0) records.erase(rec);
  if (p.eventObject) {
    auto [from, to] = State().awaited.equal_range(p.eventObject.get());
    for (auto a = from; a != to; ++a)
      if (a->second == this) {
        State().awaited.erase(a);
        break;
      }
  }
  pending_.erase(it);
  return event;
}

template <class Match>
void UsbDeviceFile::AbortLocked(std::unique_lock<std::mutex>& lock, Match match, DWORD status,
                                std::vector<HANDLE>* events, std::vector<std::uint32_t>* wireIds) {
  std::vector<std::uint32_t> ids;
  for (auto& [id, p] : pending_)
    if (match(p)) ids.push_back(id);
  for (std::uint32_t id : ids) {
    State().completed.wait(lock, [&] {
      auto it = pending_.find(id);
      return it == pending_.end() || !it->second.receiving;
    });
    if (pending_.count(id) == 0) continue;  // its answer came in meanwhile
    if (pending_[id].onWire) {
      abandoned_.insert(id);
      if (wireIds) wireIds->push_back(id);
    }
    events->push_back(CompleteLocked(id, status, nullptr, 0, 0));
  }
}

void UsbDeviceFile::CancelThreadTransfers(DWORD threadId) {
  std::vector<HANDLE> events;
  std::vector<std::uint32_t> wireIds;
  {
    std::unique_lock<std::mutex> lock(UsbCompletionLock());
    AbortLocked(lock, [&](const Pending& p) { return p.threadId == threadId; }, ERROR_OPERATION_ABORTED,
                &events, &wireIds);
  }
  NotifyUsbCompletion();
  SetEvents(events);
  for (std::uint32_t id : wireIds) SendCancelRequest(id);
}

void UsbDeviceFile::AbortUnsentOnPipe(DWORD pipe) {
  std::vector<HANDLE> events;
  {
    std::unique_lock<std::mutex> lock(UsbCompletionLock());
    AbortLocked(lock, [&](const Pending& p) { return !p.onWire && p.wirePipe == pipe; },
                ERROR_OPERATION_ABORTED, &events, nullptr);
  }
  NotifyUsbCompletion();
  SetEvents(events);
}

BOOL UsbDeviceFile::Start(UsbTransfer t, LPOVERLAPPED ov, DWORD* bytesDone) {
  if (bytesDone) *bytesDone = 0;
  std::optional<test::UsbFault> fault = TakeUsbFault(path_, t.operation);
  using test::UsbFaultMode;
  if (fault && fault->mode == UsbFaultMode::kFailAtOnce) {
    SetLastError(fault->error);
    return FALSE;
  }

  Pending p;
  p.overlapped = ov;
  p.event = ov->hEvent;
  p.inBuffer = t.inBuffer;
  p.inCapacity = t.inCapacity;
  p.outBytes = t.outBytes;
  p.threadId = GetCurrentThreadId();
  p.wirePipe = t.wirePipe;
  p.frameKind = t.frameKind;
  p.maxAnswer = t.inBuffer ? t.inCapacity : t.outBytes;
  bool send = true;
  std::optional<Deferred> deferNow;
  if (fault) {
    switch (fault->mode) {
      case UsbFaultMode::kFailAtCompletion:
        send = false;
        deferNow = Deferred{0, 0, fault->error, {}, 0};
        break;
      case UsbFaultMode::kZeroBytes:
        send = false;
        deferNow = Deferred{0, 0, ERROR_SUCCESS, {}, 0};
        break;
      case UsbFaultMode::kNeverComplete:
        send = false;
        break;
      case UsbFaultMode::kShort:
        p.countLimit = fault->bytes;
        if (t.frameKind == usbdev::kKindBulkIn) {
          if (fault->bytes == 0) {
            send = false;
            deferNow = Deferred{0, 0, ERROR_SUCCESS, {}, 0};
          } else {
            // Ask the device for no more than the short count, so no data is lost.
            DWORD ask = std::min(p.inCapacity, fault->bytes);
            usbdev::PutLe32(t.payload.data() + 4, ask);
            p.maxAnswer = ask;
          }
        } else if (t.frameKind == usbdev::kKindBulkOut && fault->bytes < t.outBytes) {
          t.payload.resize(4 + fault->bytes);
          p.outBytes = fault->bytes;
          p.maxAnswer = fault->bytes;
        }
        break;
      case UsbFaultMode::kDelay:
        p.delayMs = fault->delayMs;
        break;
      default:
        break;
    }
  }
  p.onWire = send;

  if (ov->hEvent != nullptr && ov->hEvent != INVALID_HANDLE_VALUE) {
    ResetEvent(ov->hEvent);
    if (send) p.eventObject = LookupHandle(ov->hEvent);
  }
  std::uint32_t id;
  {
    std::lock_guard<std::mutex> guard(UsbCompletionLock());
    if (closing_) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (gone_) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    ov->Internal = STATUS_PENDING;
    ov->InternalHigh = 0;
    p.startNs = NowNs();
    if (p.eventObject) State().awaited.emplace(p.eventObject.get(), this);
    if (send) ArmReaderTimerLocked(p.startNs + kUnreadGraceNs);
    pending_.emplace(id, std::move(p));
    PendingRecord& record = State().pending[ov];
    ++record.transfers;
    record.file = this;
    if (deferNow) {
      deferNow->id = id;
      deferNow->dueNs = NowNs();
      deferred_.push_back(std::move(*deferNow));
    }
  }
  if (deferNow) Wake();

  if (send && !Send(t.frameKind, id, t.payload)) {
    // The connection broke while sending: the device is gone for every transfer on it.
    DeviceGone();
  }

  if (fault && fault->mode == UsbFaultMode::kImmediate) {
    std::unique_lock<std::mutex> lock(UsbCompletionLock());
    constexpr std::uint64_t kImmediateBoundNs = 10'000'000'000ull;
    if (WaitUsbCompletion(lock, ov, NowNs() + kImmediateBoundNs)) {
      DWORD status = static_cast<DWORD>(ov->Internal);
      if (bytesDone) *bytesDone = static_cast<DWORD>(ov->InternalHigh);
      SetLastError(status);
      return status == ERROR_SUCCESS ? TRUE : FALSE;
    }
  }
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

void UsbDeviceFile::DeviceGone() {
  std::vector<HANDLE> events;
  {
    std::unique_lock<std::mutex> lock(UsbCompletionLock());
    gone_ = true;
    deferred_.clear();
    AbortLocked(lock, [](const Pending&) { return true; }, ERROR_DEVICE_NOT_CONNECTED, &events, nullptr);
  }
  NotifyUsbCompletion();
  SetEvents(events);
}

void UsbDeviceFile::HandleFrame(std::uint16_t kind, std::uint32_t id,
                                const std::vector<std::uint8_t>& payload) {
  if (kind == usbdev::kKindGone) {
    DeviceGone();
    return;
  }
  bool garbage = false;
  bool deviceGone = false;
  bool delayed = false;
  HANDLE event = nullptr;
  {
    std::lock_guard<std::mutex> guard(UsbCompletionLock());
    if (kind == usbdev::kKindError) {
      // The device refused one of our frames: that request fails; an unknown id is not ours to fail.
      DWORD status = payload.size() >= 4 ? usbdev::GetLe32(payload.data()) : ERROR_INVALID_PARAMETER;
      if (status == ERROR_SUCCESS) status = ERROR_INVALID_PARAMETER;
      internal_.erase(id);
      abandoned_.erase(id);
      auto it = pending_.find(id);
      if (it != pending_.end() && it->second.onWire) event = CompleteLocked(id, status, nullptr, 0, 0);
    } else if ((kind & usbdev::kAnswerBit) == 0) {
      garbage = true;
    } else if (internal_.erase(id) || abandoned_.erase(id)) {
      // The answer to our own cancel, or to a transfer already ended here: dropped.
    } else {
      auto it = pending_.find(id);
      usbdev::FrameHeader h;
      h.kind = kind;
      h.id = id;
      // The answer's data is taken from the received payload as it lies (bytes 8 on).
      std::uint32_t status = 0, count = 0;
      const bool holds = usbdev::AnswerHoldsTogether(h, payload, &status, &count);
      const std::uint8_t* data = payload.size() > 8 ? payload.data() + 8 : nullptr;
      const std::size_t size = payload.size() > 8 ? payload.size() - 8 : 0;
      if (it == pending_.end() || !it->second.onWire || !holds ||
          kind != (it->second.frameKind | usbdev::kAnswerBit) ||
          (CountsBytes(it->second.frameKind) && count > it->second.maxAnswer)) {
        garbage = true;
      } else if (it->second.delayMs != 0) {
        it->second.onWire = false;
        deferred_.push_back(Deferred{id, NowNs() + std::uint64_t{it->second.delayMs} * 1'000'000ull, status,
                                     std::vector<std::uint8_t>(data, data + size), count});
        delayed = true;
      } else {
        deviceGone = status == ERROR_DEVICE_NOT_CONNECTED;
        event = CompleteLocked(id, status, data, size, count);
      }
    }
  }
  if (garbage) {
    // The device said something that fits no request: it cannot be trusted any more.
    DeviceGone();
    return;
  }
  if (delayed) Wake();  // the reader thread hands the answer over when it is due
  // A transfer that failed because the device went: no later call may reach it, even before its
  // closing notice arrives, so the file is gone before this completion is seen.
  if (deviceGone) DeviceGone();
  NotifyUsbCompletion();
  if (event) SetEvents({event});
}

BYTE* UsbDeviceFile::ClaimDirectReceive(const usbdev::FrameHeader& h, std::uint32_t count) {
  if (internal_.count(h.id) != 0 || abandoned_.count(h.id) != 0) return nullptr;
  auto it = pending_.find(h.id);
  if (it == pending_.end()) return nullptr;
  Pending& p = it->second;
  // Exactly what a well-formed answer of this transfer carries, all of it taken by the transfer.
  if (!p.onWire || p.delayMs != 0 || p.inBuffer == nullptr || h.kind != (p.frameKind | usbdev::kAnswerBit) ||
      h.length != 8 + std::uint64_t{count} || count > p.maxAnswer || count > p.inCapacity || count > p.countLimit)
    return nullptr;
  p.receiving = true;
  return p.inBuffer;
}

bool UsbDeviceFile::ReceiveFrame(std::vector<std::uint8_t>& payload) {
  std::uint8_t raw[usbdev::kHeaderSize];
  if (!usbdev::ReadExactly(fd_, raw, sizeof raw)) return false;
  const usbdev::FrameHeader h = usbdev::DecodeHeader(raw);
  if (!usbdev::HeaderFramingValid(h)) return false;
  const bool carriesData = h.kind == (usbdev::kKindBulkIn | usbdev::kAnswerBit) ||
                           h.kind == (usbdev::kKindControl | usbdev::kAnswerBit) ||
                           h.kind == (usbdev::kKindEventWait | usbdev::kAnswerBit);
  std::size_t have = 0;
  if (carriesData && h.length > 8) {
    // An image block is received where the caller wants it, not into a buffer copied again.
    std::uint8_t head[8];
    if (!usbdev::ReadExactly(fd_, head, sizeof head)) return false;
    const std::uint32_t status = usbdev::GetLe32(head), count = usbdev::GetLe32(head + 4);
    BYTE* target;
    {
      std::lock_guard<std::mutex> guard(UsbCompletionLock());
      target = ClaimDirectReceive(h, count);
    }
    if (target != nullptr) {
      const bool received = usbdev::ReadExactly(fd_, target, count);
      HANDLE event = nullptr;
      {
        std::lock_guard<std::mutex> guard(UsbCompletionLock());
        // No abort ends a transfer while it is being received: it is still pending here.
        auto it = pending_.find(h.id);
        if (it != pending_.end()) it->second.receiving = false;
        if (received) event = CompleteLocked(h.id, status, target, count, count, true);
      }
      if (!received) {
        NotifyUsbCompletion();  // an abort waiting for the transfer takes it now
        return false;
      }
      // As in HandleFrame: the device is gone before this completion is seen.
      if (status == ERROR_DEVICE_NOT_CONNECTED) DeviceGone();
      NotifyUsbCompletion();
      if (event) SetEvents({event});
      return true;
    }
    payload.resize(h.length);
    std::memcpy(payload.data(), head, sizeof head);
    have = sizeof head;
  } else {
    payload.resize(h.length);
  }
  if (h.length > have && !usbdev::ReadExactly(fd_, payload.data() + have, h.length - have)) return false;
  HandleFrame(h.kind, h.id, payload);
  return true;
}

bool UsbDeviceFile::AnswerOwedLocked(std::uint64_t* oldestStartNs) const {
  bool owed = false;
  for (const auto& [id, p] : pending_)
    if (p.onWire) {
      *oldestStartNs = owed ? std::min(*oldestStartNs, p.startNs) : p.startNs;
      owed = true;
    }
  return owed;
}

void UsbDeviceFile::ArmReaderTimerLocked(std::uint64_t dueNs) {
  if (timerDueNs_ != 0 && timerDueNs_ <= dueNs) return;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(dueNs / 1'000'000'000ull);
  when.it_value.tv_nsec = static_cast<long>(dueNs % 1'000'000'000ull);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  if (::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr) == 0) timerDueNs_ = dueNs;
}

bool UsbDeviceFile::ReaderThreadReadsLocked(std::uint64_t now) {
  std::uint64_t oldest = 0;
  const bool owed = AnswerOwedLocked(&oldest);
  if (reading_ == Reader::kThread) {
    // Kept only while an answer is owed (or the hang-up is still to be read) and no waiter asks.
    if (gone_ || handOverWanted_ || (!owed && !hangUpSeen_)) {
      reading_ = Reader::kNone;
      handOverWanted_ = false;
      lastReadEndNs_ = now;
      NotifyFollowersLocked();
      if (owed) ArmReaderTimerLocked(now + kUnreadGraceNs);
    }
  } else if (reading_ == Reader::kNone && !gone_) {
    const std::uint64_t due = std::max(oldest, lastReadEndNs_) + kUnreadGraceNs;
    if (hangUpSeen_ || (owed && (readNow_ || due <= now)))
      reading_ = Reader::kThread;
    else if (owed)
      ArmReaderTimerLocked(due);
  } else if (reading_ == Reader::kWaiter && owed) {
    ArmReaderTimerLocked(now + kUnreadGraceNs);  // in case that wait ends for something else
  }
  readNow_ = false;
  return reading_ == Reader::kThread;
}

void UsbDeviceFile::ReaderLoop() {
  for (;;) {
    int timeoutMs = -1;
    bool gone, reads, watchHangUp;
    {
      std::lock_guard<std::mutex> guard(UsbCompletionLock());
      if (closing_) break;
      gone = gone_;
      const std::uint64_t now = NowNs();
      if (!deferred_.empty()) {
        std::uint64_t due = ~std::uint64_t{0};
        for (const Deferred& d : deferred_) due = std::min(due, d.dueNs);
        timeoutMs = due <= now ? 0 : static_cast<int>((due - now + 999'999) / 1'000'000);
      }
      reads = ReaderThreadReadsLocked(now);
      // While no one reads, only a hang-up wakes this thread; answers wait for their waiters.
      watchHangUp = !reads && reading_ == Reader::kNone && !gone_ && !hangUpSeen_;
    }
    // Once the device is gone nothing more is read from it; only the shutdown wakes us.
    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {timerFd_, POLLIN, 0}, {fd_, static_cast<short>(reads ? POLLIN : POLLRDHUP), 0}};
    int r = ::poll(fds, (reads || watchHangUp) ? 3 : 2, timeoutMs);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(wakeRead_, buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t expirations;
      [[maybe_unused]] ssize_t n = ::read(timerFd_, &expirations, sizeof expirations);
      std::lock_guard<std::mutex> guard(UsbCompletionLock());
      timerDueNs_ = 0;
    }
    if (!gone && fds[2].revents != 0) {
      if (reads) {
        if (!ReceiveFrame(frame_)) DeviceGone();
      } else {
        std::lock_guard<std::mutex> guard(UsbCompletionLock());
        hangUpSeen_ = true;  // read what is left at the next turn, or when the waiter reading ends
      }
    }
    std::vector<HANDLE> events;
    {
      std::lock_guard<std::mutex> guard(UsbCompletionLock());
      if (closing_) break;
      std::uint64_t now = NowNs();
      for (auto it = deferred_.begin(); it != deferred_.end();) {
        if (it->dueNs <= now) {
          events.push_back(CompleteLocked(it->id, it->status, it->data.data(), it->data.size(), it->count));
          it = deferred_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!events.empty()) {
      NotifyUsbCompletion();
      SetEvents(events);
    }
  }
  std::lock_guard<std::mutex> guard(UsbCompletionLock());
  if (reading_ == Reader::kThread) EndReadingLocked();
}

void UsbDeviceFile::EndReadingLocked() {
  reading_ = Reader::kNone;
  lastReadEndNs_ = NowNs();
  NotifyFollowersLocked();
  // Answers still owed are read by the reader thread if no one waits for them again soon.
  std::uint64_t oldest;
  if (timerDueNs_ == 0 && AnswerOwedLocked(&oldest)) ArmReaderTimerLocked(lastReadEndNs_ + kUnreadGraceNs);
  if (hangUpSeen_ && !gone_ && !closing_) Wake();
}

void UsbDeviceFile::ReadForWaiter(WaitBlock& wake, std::uint64_t seen, std::uint64_t deadlineNs,
                                  InputSource* input) {
  for (;;) {
    // A message wait's own input (requests of its apartment's connections) is taken meanwhile.
    const int own[1] = {fd_};
    bool timedOut = false;
    // Timed out, woken, input taken or interrupted: the wait looks at what may end it.
    if (PollForWait(wake, seen, deadlineNs, own, 1, input, &timedOut) != PollOutcome::kOwnReady) break;
    {
      std::lock_guard<std::mutex> guard(UsbCompletionLock());
      if (closing_ || gone_) break;
    }
    // An answer for this wait notifies it, which ends the loop at its next BeginPoll.
    if (!ReceiveFrame(frame_)) DeviceGone();
  }
  {
    std::lock_guard<std::mutex> guard(UsbCompletionLock());
    EndReadingLocked();
  }
  NotifyUsbCompletion();  // a close waits for the socket to be let go
}

void UsbDeviceFile::ReadForCaller() {
  if (reading_ != Reader::kNone || gone_ || closing_) return;
  readNow_ = true;
  Wake();
}

void UsbDeviceFile::Shutdown() {
  std::call_once(shutdownOnce_, [this] {
    std::vector<HANDLE> events;
    bool wasGone;
    {
      std::unique_lock<std::mutex> lock(UsbCompletionLock());
      closing_ = true;
      wasGone = gone_;
      deferred_.clear();
      AbortLocked(lock, [](const Pending&) { return true; }, ERROR_OPERATION_ABORTED, &events, nullptr);
    }
    NotifyUsbCompletion();
    SetEvents(events);
    if (!wasGone) {
      std::uint32_t id;
      {
        std::lock_guard<std::mutex> guard(UsbCompletionLock());
        id = nextId_++;
      }
      Send(usbdev::kKindClose, id == 0 ? 1 : id, {});
    }
    ::shutdown(fd_, SHUT_RDWR);
    Wake();
    if (reader_.joinable()) reader_.join();
    {
      // A waiter reading the socket sees its transfer aborted or the socket shut, and lets it go.
      std::unique_lock<std::mutex> lock(UsbCompletionLock());
      State().completed.wait(lock, [&] { return reading_ != Reader::kWaiter; });
    }
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::close(timerFd_);
  });
}

}  // namespace platform::detail
