/*
 * Talks to the device server from the host's side, over one socket and without a thread of its
 * own. The Send methods write a frame and return its id at once; answers are read only while a
 * caller is inside Pump, directly or through Arrived and Wait. Pump stores what it reads in
 * answers_ by id, so several requests can be outstanding and their answers collected in another
 * order than they came. Connect has to succeed first, and it drops answers left from an earlier
 * connection.
 */
#include "usbdev/UsbHostClient.h"

#include <unistd.h>

#include <chrono>

#include "usbdev/SocketIo.h"

namespace usbdev {

UsbHostClient::~UsbHostClient() { Disconnect(); }

bool UsbHostClient::Connect(const std::string& socketPath, int timeoutMs) {
  Disconnect();
  fd_ = ConnectUnix(socketPath);
  if (fd_ < 0) return false;
  SetIoTimeouts(fd_, 5000);
  gone_ = false;
  FrameHeader h;
  std::vector<std::uint8_t> p;
  // The server speaks first, so anything but a hello as the first frame ends the attempt.
  if (ReadFrame(fd_, h, p, timeoutMs) != ReadResult::kFrame || h.kind != kKindHello) {
    Disconnect();
    return false;
  }
  std::optional<Hello> hello = DecodeHello(p);
  if (!hello || hello->version != kProtocolVersion) {
    Disconnect();
    return false;
  }
  hello_ = *hello;
  return true;
}

void UsbHostClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  answers_.clear();
}

bool UsbHostClient::SendRaw(const std::vector<std::uint8_t>& bytes) {
  return fd_ >= 0 && WriteAll(fd_, bytes.data(), bytes.size());
}

std::uint32_t UsbHostClient::SendFrame(std::uint16_t kind, const std::vector<std::uint8_t>& payload) {
  std::uint32_t id = nextId_++;
  // 0 is what a failed send returns and what Wait rejects, so after 0xFFFFFFFF the ids go on with
  // 1.
  if (nextId_ == 0) nextId_ = 1;
  return SendRaw(EncodeFrame(kind, id, payload)) ? id : 0;
}

std::uint32_t UsbHostClient::SendControl(const SetupPacket& s, const std::vector<std::uint8_t>& d) {
  return SendFrame(kKindControl, ControlPayload(s, d));
}
std::uint32_t UsbHostClient::SendBulkOut(const std::vector<std::uint8_t>& data) {
  return SendFrame(kKindBulkOut, BulkOutPayload(kPipeBulkOut, data.data(), data.size()));
}
std::uint32_t UsbHostClient::SendBulkIn(std::uint32_t maxLength) {
  return SendFrame(kKindBulkIn, U32PairPayload(kPipeBulkIn, maxLength));
}
std::uint32_t UsbHostClient::SendEventWait() { return SendFrame(kKindEventWait, {}); }
std::uint32_t UsbHostClient::SendResetPipe(std::uint32_t pipe) {
  return SendFrame(kKindResetPipe, U32Payload(pipe));
}
std::uint32_t UsbHostClient::SendCancel(std::uint32_t scope, std::uint32_t value) {
  return SendFrame(kKindCancel, U32PairPayload(scope, value));
}
std::uint32_t UsbHostClient::SendClose() { return SendFrame(kKindClose, {}); }

// True means that the connection can still be used, even if the time ran out and nothing was read;
// false means that it is over.
bool UsbHostClient::Pump(int timeoutMs) {
  if (fd_ < 0) return false;
  FrameHeader h;
  std::vector<std::uint8_t> p;
  ReadResult r = ReadFrame(fd_, h, p, timeoutMs);
  if (r == ReadResult::kTimeout) return true;
  if (r != ReadResult::kFrame) {
    // The stored answers are kept, so those that came before the end can still be fetched with
    // Wait.
    gone_ = true;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  if (h.kind == kKindGone) {
    // The socket stays open here; a later read finds its end and closes it.
    gone_ = true;
    return true;
  }
  if (h.kind == kKindError) {
    Answer a;
    a.kind = kKindError;
    a.id = h.id;
    a.status = p.size() >= 4 ? GetLe32(p.data()) : kStatusInvalidParameter;
    answers_[h.id] = a;
    return true;
  }
  std::optional<Answer> a = DecodeAnswer(h, p);
  if (!a) {
    // An answer that does not parse means the device cannot be trusted any more.
    gone_ = true;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  answers_[h.id] = std::move(*a);
  return true;
}

bool UsbHostClient::Arrived(std::uint32_t id, int timeoutMs) {
  // One deadline covers the whole wait, so answers to other requests that come in meanwhile do not
  // extend it. With a time-out of 0 only answers already stored are found.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!answers_.count(id)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!Pump(static_cast<int>(left.count()))) return answers_.count(id) != 0;
  }
  return true;
}

std::optional<Answer> UsbHostClient::Wait(std::uint32_t id, int timeoutMs) {
  if (id == 0 || !Arrived(id, timeoutMs)) return std::nullopt;
  auto it = answers_.find(id);
  Answer a = std::move(it->second);
  // The answer is handed out once; a second Wait for the same id waits for another frame with that
  // id.
  answers_.erase(it);
  return a;
}

}  // namespace usbdev
