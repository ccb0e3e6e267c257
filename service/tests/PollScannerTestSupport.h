// A poll scanner whose button thread runs against the driver-library double: a parent that names the
// device and its key, a recorded console user without profiles, the scan-button application's
// objects, and bounded waits for what the thread sends the driver.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "ScannerTestSupport.h"
#include "buttonapp/ButtonApplication.h"
#include "platform/registry.h"
#include "platform/test/clock.h"
#include "tt35ld/LLD_CC.h"

namespace service_test {

inline constexpr char16_t kFriendlyName[] = u"Tolvin T35 Scanner";
inline constexpr char16_t kDeviceKeyPath[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
inline constexpr char16_t kUserSid[] = u"S-1-5-21-11-22-33-1001";

struct PollParent : IHALScannerParent {
  void ReleaseScanner() override {}
  void SweepDeadClients() override { ++sweeps; }
  void RegisterClient(CQSNHALScannerBase*, platform::DWORD) override {}
  void UnregisterClient(CQSNHALScannerBase*) override {}
  std::u16string DeviceFriendlyName() override { return kFriendlyName; }
  std::u16string DeviceKeyPath() override { return kDeviceKeyPath; }
  std::atomic<int> sweeps{0};
};

class PollScannerTest : public DoubleScannerTest {
 protected:
  void SetUp() override {
    DoubleScannerTest::SetUp();
    platform::test::SetTimeScale(0.05);
    platform::RegKey device;
    ASSERT_EQ(device.Create(platform::HKEY_LOCAL_MACHINE, kDeviceKeyPath, platform::KEY_ALL_ACCESS),
              platform::ERROR_SUCCESS);
    buttonapp::UserProfiles user;
    user.sid = kUserSid;
    user.friendlyName = kFriendlyName;
    ASSERT_EQ(buttonapp::SeedUserProfiles(user), platform::ERROR_SUCCESS);
  }
  void TearDown() override {
    if (scanner_) scanner_->SessionStateChanged(0);
    scanner_.reset();
    platform::test::ResetClock();
  }
  void SetDisableButtons(platform::DWORD mask) {
    platform::RegKey model;
    ASSERT_EQ(model.Create(platform::HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\TT35",
                           platform::KEY_ALL_ACCESS | platform::KEY_WOW64_32KEY),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(model.SetDword(u"DisableButtons", mask), platform::ERROR_SUCCESS);
  }

  // The poll scanner with a fresh double behind it; replies queued now meet the thread's calls.
  void MakePollScanner() {
    scanner_.reset();
    scanner_ = std::make_unique<TestScanner>(&parent_, kSymbolicName, u"TT35LD.dll", u"ZIRUREdaRI57.exe", true);
    state_ = DoubleState();
    ASSERT_NE(state_, nullptr);
    state_->Clear();
  }
  // Opens the device and starts the button thread as an arrival does.
  void StartPolling() {
    ASSERT_EQ(scanner_->SessionStateChanged(0x8000), 0u);
    ASSERT_TRUE(scanner_->HasScannerThread());
  }
  void StopPolling() {
    scanner_->SessionStateChanged(0);
    ASSERT_FALSE(scanner_->HasScannerThread());
  }

  size_t Count(platform::DWORD word) {
    size_t n = 0;
    for (const auto& call : state_->Calls()) n += call.word == word;
    return n;
  }
  // Waits (at most ten seconds of real time) until the driver received `word` n times.
  bool WaitForCalls(platform::DWORD word, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Count(word) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The calls of one word, in order.
  std::vector<lld_double::Call> CallsOf(platform::DWORD word) {
    std::vector<lld_double::Call> out;
    for (const auto& call : state_->Calls())
      if (call.word == word) out.push_back(call);
    return out;
  }

  PollParent parent_;
  std::unique_ptr<TestScanner> scanner_;
};

}  // namespace service_test
