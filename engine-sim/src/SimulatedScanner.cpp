#include "enginesim/SimulatedScanner.h"

namespace enginesim {

SimulatedScanner::SimulatedScanner(Profile profile, std::string socketPath, std::string stateDir)
    : socketPath_(std::move(socketPath)), engine_(std::make_unique<Engine>(std::move(profile), std::move(stateDir))) {
  server_ = std::make_unique<usbdev::UsbDeviceServer>(HelloData(), *engine_);
  engine_->SetUnplugRequest([this] { Unplug(); });
}

SimulatedScanner::~SimulatedScanner() {
  engine_->SetUnplugRequest(nullptr);
  engine_->StopTimers();
  Unplug();
  server_.reset();
}

usbdev::Hello SimulatedScanner::HelloData() const {
  const Profile& p = engine_->GetProfile();
  usbdev::Hello h;
  h.idVendor = p.vendorId;
  h.idProduct = p.productId;
  h.instance = p.serial;
  h.path = p.InterfacePath();
  return h;
}

bool SimulatedScanner::Plug(std::string* error) {
  std::lock_guard<std::mutex> l(mu_);
  if (server_->IsListening()) return true;
  if (!server_->Listen(socketPath_, error)) return false;
  engine_->Log().Add(0, "control", "plugged at " + socketPath_);
  PublishPresence(true);
  return true;
}

void SimulatedScanner::Unplug() {
  std::lock_guard<std::mutex> l(mu_);
  if (!server_->IsListening()) return;
  PublishPresence(false);
  server_->Unplug();
  engine_->Unplugged();
}

bool SimulatedScanner::Plugged() const {
  std::lock_guard<std::mutex> l(mu_);
  return server_->IsListening();
}

void SimulatedScanner::PublishPresence(bool present) {
  engine_->Log().Add(0, "control", present ? "presence published" : "presence withdrawn");
}

}  // namespace enginesim
