// A fresh machine root with one simulated scanner of the model plugged, its Image-class key as the
// install step writes it, and the device-online event the service would keep set.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "RegistryText.h"
#include "enginesim/SimulatedScanner.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/test/root.h"

namespace driver_test {

// Gives a test a simulated scanner that the driver can find: a temporary directory for the device,
// a registry key with its path and names, and the named event that says it is online. SetUp builds
// these in that order and TearDown undoes them, while the name helpers derive the event and
// semaphore names from the same profile and path. Wide turns each byte into one UTF-16 unit, so it
// suits ASCII text.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Polls until the condition holds or the time is up (bounded; never sleeps past the deadline).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // time-out of 0.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SimulatedScannerTest : public testing::Test {
 protected:
  static constexpr char16_t kFriendlyName[] = u"Zendrel Tolvin T35";

  void SetUp() override {
    // mkdtemp writes the unique name into this buffer, so it has to be an array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/tt35-core-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    scanner_ = std::make_unique<enginesim::SimulatedScanner>(profile_, dir_ + "/dev.usb", dir_);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    path_ = Wide(profile_.InterfacePath());
    WriteDeviceKey(u"0000", path_, kFriendlyName);
    // Manual reset and initially set: a wait on the event does not clear it, so the scanner stays
    // online for the whole test.
    online_ = platform::CreateEventW(nullptr, TRUE, TRUE, OnlineEventName().c_str());
    ASSERT_NE(online_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, so each part is checked before it
    // is released.
    if (online_ != nullptr) platform::CloseHandle(online_);
    if (scanner_) {
      // The timers stop before the device goes away, and the scanner is destroyed before its
      // directory is removed.
      scanner_->GetEngine().StopTimers();
      scanner_->Unplug();
      scanner_.reset();
    }
    if (!dir_.empty()) (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  static void WriteDeviceKey(const std::u16string& subKey, const std::u16string& symbolicName,
                             const std::u16string& friendlyName) {
    platform::RegKey key;
    // The assertion returns from this helper alone; the calling test goes on after a failure.
    ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, std::u16string(kImageClassKey) + u"\\" + subKey,
                         platform::KEY_ALL_ACCESS),
              platform::ERROR_SUCCESS);
    key.SetString(u"SymbolicName", symbolicName);
    key.SetString(u"FriendlyName", friendlyName);
    key.SetString(u"HAL_MODEL", u"TT35");
  }
  static std::u16string DeviceKeyValue(const std::u16string& subKey, const char16_t* name) {
    platform::RegKey key;
    std::u16string value;
    // A key that cannot be opened gives an empty string, the same answer as an empty value.
    if (key.Open(platform::HKEY_LOCAL_MACHINE, std::u16string(kImageClassKey) + u"\\" + subKey,
                 platform::KEY_READ) == platform::ERROR_SUCCESS)
      key.QueryString(name, &value);
    return value;
  }
  std::u16string OnlineEventName() const {
    return u"Global\\QSN_VID_" + Wide(HexId(profile_.vendorId)) + u"_PID_" + Wide(HexId(profile_.productId)) + u"#" +
           Wide(profile_.serial) + u"_ON";
  }
  std::u16string SemaphoreName() const { return u"Global\\TT35LLD_" + Wide(profile_.serial); }
  std::u16string ButtonEventName() const {
    std::u16string letters;
    for (char16_t c : path_)
      if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) letters.push_back(c);
    return u"Global\\" + letters + u"_ButtonThreadEvent";
  }
  enginesim::Engine& Engine() { return scanner_->GetEngine(); }

  // Declared first, so it is built before the other members and destroyed after them.
  platform::test::TempRoot root_;
  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  std::u16string path_;
  platform::HANDLE online_ = nullptr;

 private:
  static std::string HexId(unsigned id) {
    char b[8];
    // Pads to at least four upper-case digits, so 0x4A becomes 004A.
    std::snprintf(b, sizeof b, "%04X", id);
    return b;
  }
};

}  // namespace driver_test
