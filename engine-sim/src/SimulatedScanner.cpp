/*
 * Ties an engine to a USB device server on a socket and announces the device while it is plugged
 * in. Plug listens first and publishes second; Unplug withdraws the entry, closes the server, then
 * tells the engine. A listener for the loss of the platform daemon publishes the entry again. mu_
 * keeps these steps from interleaving.
 */
#include "enginesim/SimulatedScanner.h"

#include <cstdio>
#include <cstdlib>

#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace enginesim {

SimulatedScanner::SimulatedScanner(Profile profile, std::string socketPath, std::string stateDir)
    : socketPath_(std::move(socketPath)), engine_(std::make_unique<Engine>(std::move(profile), std::move(stateDir))) {
  // HelloData reads the engine's profile and the server refers to the engine, so the engine has to
  // exist first.
  server_ = std::make_unique<usbdev::UsbDeviceServer>(HelloData(), *engine_);
  engine_->SetUnplugRequest([this] { Unplug(); });
}

SimulatedScanner::~SimulatedScanner() {
  // The callback captures this, so it is cleared before teardown. The server goes before the
  // engine it refers to.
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
  {
    std::lock_guard<std::mutex> l(mu_);
    if (server_->IsListening()) return true;
    if (!server_->Listen(socketPath_, error)) return false;
    engine_->Log().Add(0, "control", "plugged at " + socketPath_);
    PublishPresence(true);
  }
  // Registered after mu_ is released, since Reannounce takes that lock.
  const unsigned token = platform::detail::AddDaemonLossListener([this] { Reannounce(); });
  // The exchange leaves one token stored; a listener from an earlier or concurrent Plug is
  // removed.
  if (const unsigned old = lossListener_.exchange(token)) platform::detail::RemoveDaemonLossListener(old);
  return true;
}

void SimulatedScanner::Reannounce() {
  std::lock_guard<std::mutex> l(mu_);
  if (!server_->IsListening()) return;
  engine_->Log().Add(0, "control", "daemon lost");
  PublishPresence(true);
}

void SimulatedScanner::Unplug() {
  // Outside the lock: a listener that runs takes it.
  if (const unsigned token = lossListener_.exchange(0)) platform::detail::RemoveDaemonLossListener(token);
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

// Callers hold mu_. A refused table update is only logged, so Plug still succeeds without it.
void SimulatedScanner::PublishPresence(bool present) {
  engine_->Log().Add(0, "control", present ? "presence published" : "presence withdrawn");
  // The machine root's table of present interfaces, when this process belongs to a root.
  const char* root = std::getenv("PLATFORM_ROOT");
  if (!root || !*root) return;
  const Profile& p = engine_->GetProfile();
  char instance[96];
  std::snprintf(instance, sizeof instance, "USB\\VID_%04X&PID_%04X\\%s", p.vendorId, p.productId, p.serial.c_str());
  std::u16string path = platform::FromUtf8(p.InterfacePath());
  platform::DWORD error = 0;
  bool ok = present ? platform::detail::PlugDevice(path, platform::FromUtf8(instance), socketPath_, {}, &error)
                    : platform::detail::UnplugDevice(path, {}, &error);
  if (!ok) engine_->Log().Add(0, "control", "presence table refused: error " + std::to_string(error));
}

}  // namespace enginesim
