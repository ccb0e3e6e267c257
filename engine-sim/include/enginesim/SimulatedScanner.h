// One simulated scanner: the engine, the device socket it serves while plugged, and presence.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "enginesim/Engine.h"
#include "usbdev/UsbDeviceServer.h"

namespace enginesim {

class SimulatedScanner {
 public:
  SimulatedScanner(Profile profile, std::string socketPath, std::string stateDir);
  ~SimulatedScanner();

  // Plugged = the device socket listens (and presence is published).
  bool Plug(std::string* error);
  void Unplug();
  bool Plugged() const;
  Engine& GetEngine() { return *engine_; }
  const std::string& SocketPath() const { return socketPath_; }
  usbdev::Hello HelloData() const;

 private:
  // The one place where the device's presence is announced to (or withdrawn from) the rest of
  // the machine. Today presence is the listening socket itself.
  void PublishPresence(bool present);
  // A new daemon knows nothing of the old one's devices: a plugged scanner announces itself again.
  void Reannounce();

  std::string socketPath_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<usbdev::UsbDeviceServer> server_;
  mutable std::mutex mu_;
  std::atomic<unsigned> lossListener_{0};
};

}  // namespace enginesim
