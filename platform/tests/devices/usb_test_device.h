// A small simulated still-image device for the device-file tests: bulk-out data is kept, bulk-in
// is served from a queue (or held until data comes), control requests answer by request number,
// interrupt waits are held until the test sends a report. Served on a socket in a temp folder and
// attached to this process under its interface path.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sync.h"
#include "platform/test/usb.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "testsupport/TempFolders.h"
#include "usbdev/UsbDeviceServer.h"

namespace usbtest {

// The flags the transport opens a device with.
constexpr platform::DWORD kOpenFlags =
    platform::FILE_FLAG_OVERLAPPED | platform::FILE_FLAG_SESSION_AWARE | platform::FILE_ATTRIBUTE_SYSTEM;

inline platform::HANDLE OpenDevice(const std::u16string& path) {
  using namespace platform;
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, kOpenFlags, nullptr);
}

// One overlapped record with its own manual-reset event, as the transport makes per attempt.
struct Io {
  Io() {
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Io() { platform::CloseHandle(ov.hEvent); }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
  bool WaitDone(platform::DWORD ms = 2000) {
    return platform::WaitForSingleObject(ov.hEvent, ms) == platform::WAIT_OBJECT_0;
  }
  // The outcome: (result, last error, bytes).
  std::tuple<platform::BOOL, platform::DWORD, platform::DWORD> Result(platform::HANDLE h, platform::BOOL wait) {
    platform::DWORD n = 12345;
    platform::BOOL ok = platform::GetOverlappedResult(h, &ov, &n, wait);
    return {ok, platform::GetLastError(), n};
  }
  platform::OVERLAPPED ov;
};

constexpr std::uint8_t kStallRequest = 0x7E;  // control request the device stalls

class TestDeviceHandler : public usbdev::DeviceHandler {
 public:
  void OnRequest(usbdev::ConnectionId, const usbdev::Request& r, usbdev::PendingRequest p) override {
    std::lock_guard<std::mutex> l(mu);
    requests.push_back(r);
    switch (r.kind) {
      case usbdev::kKindBulkOut:
        written.insert(written.end(), r.data.begin(), r.data.end());
        p.Complete(0, static_cast<std::uint32_t>(r.data.size()));
        break;
      case usbdev::kKindBulkIn:
        heldReads.push_back({p, r.maxLength});
        ServeReadsLocked();
        break;
      case usbdev::kKindControl:
        if (r.setup.bRequest == kStallRequest) {
          p.Fail(usbdev::kStatusStall);
        } else if (r.setup.IsIn()) {
          std::vector<std::uint8_t> d(r.setup.wLength);
          for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(0xA0 + i);
          p.CompleteData(d);
        } else {
          controlData = r.data;
          p.Complete(0, static_cast<std::uint32_t>(r.data.size()));
        }
        break;
      case usbdev::kKindEventWait:
        heldEvents.push_back(p);
        break;
      case usbdev::kKindResetPipe:
        resets.push_back(r.pipe);
        p.Complete(0, 0);
        break;
      default:
        p.Complete(0, 0);
    }
    changed.notify_all();
  }
  void OnCancelled(usbdev::ConnectionId, std::uint32_t, usbdev::FrameKind) override { ++cancelled; }

  // Bytes the next bulk-in transfers deliver (one transfer takes at most what it asked for).
  void QueueRead(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> l(mu);
    readQueue.push_back(std::move(bytes));
    ServeReadsLocked();
  }
  bool SendReport(const std::vector<std::uint8_t>& report) {
    std::lock_guard<std::mutex> l(mu);
    while (!heldEvents.empty()) {
      auto p = heldEvents.front();
      heldEvents.pop_front();
      if (p.CompleteData(report)) return true;
    }
    return false;
  }
  // Waits until `n` requests arrived (bounded).
  bool WaitRequests(std::size_t n, int ms = 2000) {
    std::unique_lock<std::mutex> l(mu);
    return changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return requests.size() >= n; });
  }

  std::mutex mu;
  std::condition_variable changed;
  std::vector<usbdev::Request> requests;
  std::vector<std::uint8_t> written, controlData;
  std::vector<std::uint32_t> resets;
  std::atomic<int> cancelled{0};

 private:
  void ServeReadsLocked() {
    while (!heldReads.empty() && !readQueue.empty()) {
      auto [p, max] = heldReads.front();
      heldReads.pop_front();
      if (!p.IsPending()) continue;
      std::vector<std::uint8_t>& front = readQueue.front();
      std::size_t n = std::min<std::size_t>(max, front.size());
      std::vector<std::uint8_t> chunk(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
      if (!p.CompleteData(chunk)) continue;
      front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
      if (front.empty()) readQueue.pop_front();
    }
  }
  std::deque<std::pair<usbdev::PendingRequest, std::uint32_t>> heldReads;
  std::deque<usbdev::PendingRequest> heldEvents;
  std::deque<std::vector<std::uint8_t>> readQueue;
};

// A temp folder for sockets, removed at the end.
class TempSocketDir {
 public:
  TempSocketDir() : path_(testsupport::MakeTempFolder("tt35usb")) {}
  ~TempSocketDir() { testsupport::RemoveFolder(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::string InterfacePathUtf8(std::uint16_t vid, std::uint16_t pid, const std::string& instance) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_%04x&pid_%04x#%s#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                vid, pid, instance.c_str());
  return buf;
}

// A plugged test device: served, and attached to this process under its interface path.
class TestDevice {
 public:
  TestDevice(const std::string& dir, std::uint16_t vid, std::uint16_t pid, const std::string& instance) {
    usbdev::Hello h;
    h.idVendor = vid;
    h.idProduct = pid;
    h.instance = instance;
    h.path = InterfacePathUtf8(vid, pid, instance);
    path_ = platform::FromUtf8(h.path);
    socket_ = dir + "/" + instance + ".sock";
    server_ = std::make_unique<usbdev::UsbDeviceServer>(h, handler);
    std::string err;
    listening_ = server_->Listen(socket_, &err);
    platform::test::AttachUsbDevice(path_, socket_);
  }
  ~TestDevice() {
    platform::test::DetachUsbDevice(path_);
    server_->Unplug();
  }
  void Unplug() { server_->Unplug(); }
  bool Listening() const { return listening_; }
  const std::u16string& Path() const { return path_; }

  TestDeviceHandler handler;

 private:
  std::unique_ptr<usbdev::UsbDeviceServer> server_;
  std::u16string path_;
  std::string socket_;
  bool listening_ = false;
};

}  // namespace usbtest
