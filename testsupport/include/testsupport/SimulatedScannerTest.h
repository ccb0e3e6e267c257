// A fresh machine root with one simulated scanner of the model plugged, its Image-class key as the
// install step writes it, and the device-online event the service would keep set.
// The image-class key comes from the driver library's contract: the programs that use this fixture
// link tt35_test_scanner_fixture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "enginesim/SimulatedScanner.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/test/root.h"
#include "testsupport/SimulatedScanner.h"
#include "testsupport/Text.h"
#include "tt35sdk/ImageClassKey.h"

namespace testsupport {

class SimulatedScannerTest : public testing::Test {
 protected:
  static constexpr char16_t kFriendlyName[] = u"Zendrel Tolvin T35";

  void SetUp() override {
    dir_ = MakeTempFolder("tt35-core");
    ASSERT_FALSE(dir_.empty());
    scanner_ = MakeScanner(profile_, dir_);
    std::string why;
    ASSERT_TRUE(scanner_->Plug(&why)) << why;
    path_ = Utf16(profile_.InterfacePath());
    WriteDeviceKey(u"0000", path_, kFriendlyName);
    online_ = platform::CreateEventW(nullptr, TRUE, TRUE, OnlineEventName().c_str());
    ASSERT_NE(online_, nullptr);
  }
  void TearDown() override {
    if (online_ != nullptr) platform::CloseHandle(online_);
    EndScanner(scanner_);
    RemoveFolder(dir_);
  }

  static void WriteDeviceKey(const std::u16string& subKey, const std::u16string& symbolicName,
                             const std::u16string& friendlyName) {
    platform::RegKey key;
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
    if (key.Open(platform::HKEY_LOCAL_MACHINE, std::u16string(kImageClassKey) + u"\\" + subKey,
                 platform::KEY_READ) == platform::ERROR_SUCCESS)
      key.QueryString(name, &value);
    return value;
  }
  std::u16string OnlineEventName() const { return DeviceOnlineEventName(profile_); }
  std::u16string SemaphoreName() const { return u"Global\\TT35LLD_" + Utf16(profile_.serial); }
  std::u16string ButtonEventName() const {
    std::u16string letters;
    for (char16_t c : path_)
      if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) letters.push_back(c);
    return u"Global\\" + letters + u"_ButtonThreadEvent";
  }
  enginesim::Engine& Engine() { return scanner_->GetEngine(); }

  platform::test::TempRoot root_;
  enginesim::Profile profile_;
  std::string dir_;
  std::unique_ptr<enginesim::SimulatedScanner> scanner_;
  std::u16string path_;
  platform::HANDLE online_ = nullptr;
};

// Ends the child of a death test that ran a scenario: 0 when every expectation held. Call it once the
// scenario's fixture is gone, so that its machine root and folder go with it (_exit runs no
// destructor).
[[noreturn]] inline void ExitWithTestResult() { ::_exit(testing::Test::HasFailure() ? 1 : 0); }

}  // namespace testsupport
