// The device end of the USB socket protocol: accepts host connections on a socket path, sends the
// Hello, decodes requests and hands them to a DeviceHandler, which answers each one whenever it is
// ready (from any thread) through its PendingRequest. Cancel and Close are carried out here, so a
// handler only learns which of its pending requests are gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usbdev/UsbWire.h"

namespace usbdev {

using ConnectionId = std::uint64_t;

class Connection;

// One request waiting for its answer. Copyable; the first Complete wins, later ones do nothing.
class PendingRequest {
 public:
  PendingRequest() = default;
  PendingRequest(std::shared_ptr<Connection> c, std::uint32_t id, FrameKind kind)
      : conn_(std::move(c)), id_(id), kind_(kind) {}

  // Sends the answer. False when the request was already answered (cancelled, connection closed,
  // device gone): the caller must then treat the transfer as never having happened.
  bool Complete(std::uint32_t status, std::uint32_t count, const std::uint8_t* data = nullptr,
                std::size_t n = 0) const;
  bool CompleteData(const std::vector<std::uint8_t>& data) const {
    return Complete(kStatusSuccess, static_cast<std::uint32_t>(data.size()), data.data(), data.size());
  }
  bool Fail(std::uint32_t status) const { return Complete(status, 0); }
  // True while the request still waits for its answer.
  bool IsPending() const;

  std::uint32_t Id() const { return id_; }
  FrameKind Kind() const { return kind_; }
  ConnectionId Conn() const;
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  std::shared_ptr<Connection> conn_;
  std::uint32_t id_ = 0;
  FrameKind kind_ = kKindControl;
};

class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;
  virtual void OnOpen(ConnectionId) {}
  // Control, BulkOut, BulkIn, EventWait and ResetPipe requests. Called on the connection's reader
  // thread: answer at once or keep `pending` and answer later, but do not block for long.
  virtual void OnRequest(ConnectionId conn, const Request& req, PendingRequest pending) = 0;
  // A pending request was answered "aborted" by a Cancel (or by Close, before OnClose).
  virtual void OnCancelled(ConnectionId, std::uint32_t /*requestId*/, FrameKind) {}
  // The connection ended (Close request, socket closed by the host, or unplug).
  virtual void OnClose(ConnectionId) {}
  // A frame the server refused (logged by simulators as a protocol violation).
  virtual void OnMalformed(ConnectionId, const std::string& /*what*/) {}
};

class UsbDeviceServer {
 public:
  UsbDeviceServer(Hello hello, DeviceHandler& handler);
  ~UsbDeviceServer();
  UsbDeviceServer(const UsbDeviceServer&) = delete;
  UsbDeviceServer& operator=(const UsbDeviceServer&) = delete;

  // Starts listening on socketPath ("plugged"). False with a reason when that fails.
  bool Listen(const std::string& socketPath, std::string* error);
  // Unplug: stop listening, remove the socket file, send Gone on every connection, answer every
  // pending request with kStatusDeviceGone and close the connections. Waits for the reader
  // threads; the handler gets OnClose for each connection. Safe to call twice.
  void Unplug();
  bool IsListening() const { return listening_.load(); }
  const Hello& HelloData() const { return hello_; }
  const std::string& SocketPath() const { return path_; }

 private:
  void AcceptLoop();
  void ReaderLoop(std::shared_ptr<Connection> c);
  void Reap();

  Hello hello_;
  DeviceHandler& handler_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> listening_{false};
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::map<ConnectionId, std::shared_ptr<Connection>> conns_;
  std::map<ConnectionId, std::thread> readers_;
  std::vector<ConnectionId> finished_;
  ConnectionId nextId_ = 1;
};

}  // namespace usbdev
