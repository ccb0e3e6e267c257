// A small blocking host end of the USB socket protocol, for tests, tools and benchmarks: send
// requests (several may be outstanding), then wait for the answer of a given id with a time-out.
// Not thread-safe; one object per connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "usbdev/UsbWire.h"

namespace usbdev {

class UsbHostClient {
 public:
  UsbHostClient() = default;
  ~UsbHostClient();
  UsbHostClient(const UsbHostClient&) = delete;
  UsbHostClient& operator=(const UsbHostClient&) = delete;

  // Connects and reads the Hello. False when the device is absent or the Hello is missing or bad.
  bool Connect(const std::string& socketPath, int timeoutMs = 2000);
  void Disconnect();
  bool Connected() const { return fd_ >= 0; }
  const Hello& DeviceHello() const { return hello_; }
  // True once the device said Gone or the connection ended.
  bool DeviceGone() const { return gone_; }

  // Sends a request, returns its id (0 when the send failed).
  std::uint32_t SendControl(const SetupPacket& s, const std::vector<std::uint8_t>& dataOut = {});
  std::uint32_t SendBulkOut(const std::vector<std::uint8_t>& data);
  std::uint32_t SendBulkIn(std::uint32_t maxLength);
  std::uint32_t SendEventWait();
  std::uint32_t SendResetPipe(std::uint32_t pipe);
  std::uint32_t SendCancel(std::uint32_t scope, std::uint32_t value);
  std::uint32_t SendClose();
  // Any frame, for malformed-input tests.
  bool SendRaw(const std::vector<std::uint8_t>& bytes);
  std::uint32_t SendFrame(std::uint16_t kind, const std::vector<std::uint8_t>& payload);

  // The answer to id (kKindError frames naming id count as its answer). nullopt on time-out or when
  // the connection ended first.
  std::optional<Answer> Wait(std::uint32_t id, int timeoutMs = 5000);
  // Whether an answer for id has arrived within timeoutMs, without taking it.
  bool Arrived(std::uint32_t id, int timeoutMs);

  // Send and wait in one call.
  std::optional<Answer> Control(const SetupPacket& s, const std::vector<std::uint8_t>& dataOut,
                                int timeoutMs = 5000) {
    return Wait(SendControl(s, dataOut), timeoutMs);
  }
  std::optional<Answer> BulkOut(const std::vector<std::uint8_t>& data, int timeoutMs = 5000) {
    return Wait(SendBulkOut(data), timeoutMs);
  }
  std::optional<Answer> BulkIn(std::uint32_t maxLength, int timeoutMs = 5000) {
    return Wait(SendBulkIn(maxLength), timeoutMs);
  }
  std::optional<Answer> ResetPipe(std::uint32_t pipe, int timeoutMs = 5000) {
    return Wait(SendResetPipe(pipe), timeoutMs);
  }
  std::optional<Answer> Cancel(std::uint32_t scope, std::uint32_t value, int timeoutMs = 5000) {
    return Wait(SendCancel(scope, value), timeoutMs);
  }

 private:
  bool Pump(int timeoutMs);

  int fd_ = -1;
  Hello hello_;
  bool gone_ = false;
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, Answer> answers_;
};

}  // namespace usbdev
