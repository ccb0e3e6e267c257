// The common set-up of the page tests: a fresh machine root, an elevated administrator, the device
// key of one scanner, a fake hardware-abstraction object and the sheet's change callback.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "FakeScannerHal.h"
#include "ModalBoxWatcher.h"
#include "PanelTestApp.h"
#include "ZHScannerQTModule.h"
#include "platform/files.h"
#include "platform/test/process.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"

namespace paneltest {

inline constexpr char16_t kModuleId[] = u"{11111111-2222-3333-4444-555555555555}";
inline constexpr char16_t kDeviceKey[] =
    u"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
inline constexpr char16_t kHWProps[] = u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini";

// Members are destroyed in reverse order, so root_, declared first, outlives the page and the fake
// scanner object.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // The identity belongs to the whole process, not to the fixture; a test that needs other
    // rights calls SetAdmin again before it makes its page.
    SetAdmin(true, true);
    using namespace platform::test;
    // HAL_CLSID holds the same id that MakePage hands to setGuid, so the seeded key and the page
    // speak of one scanner; change both together.
    ASSERT_EQ(0, SeedRegistry({SeedSz(kDeviceKey, u"HAL_CLSID", kModuleId),
                               SeedSz(kDeviceKey, u"FriendlyName", u"Tolvin T35"),
                               SeedSz(kDeviceKey, u"HAL_MODEL", u"TT35")}));
    // Parent first: CreateDirectoryW makes one level per call. WriteProfile needs the inner folder
    // for its ini file.
    for (const char16_t* dir : {u"C:\\Program Files (x86)\\Zendrel", u"C:\\Program Files (x86)\\Zendrel\\TT35"})
      platform::CreateDirectoryW(dir, nullptr);
    hal_ = FakeScannerHal::Make();
  }
  // The page goes first, while the fixture it holds as callback data still exists. A derived
  // TearDown should call this one after its own clean-up.
  void TearDown() override {
    module_.reset();
    platform::test::ResetProcessIdentity();
  }

  // Starts from the current identity, so fields other than these two keep their values.
  static void SetAdmin(bool elevated, bool member) {
    platform::test::ProcessIdentity id = platform::test::GetProcessIdentity();
    id.elevated = elevated;
    id.adminMember = member;
    platform::test::SetProcessIdentity(id);
  }

  // A property-sheet page of that id, given its identifier (and, with `withHal`, the object).
  ZHScannerQTModule& MakePage(int pageId, bool withHal = true) {
    // A second call builds the new page before the old one is destroyed; references into the old
    // page are dead afterwards.
    module_ = std::make_unique<ZHScannerQTModule>(nullptr, nullptr, this, pageId, &PageTest::Changed);
    QString id = QString::fromStdU16String(kModuleId);
    module_->setGuid(id);
    if (withHal) module_->setModule_Instance(hal_.Get());
    return *module_;
  }

  // Static because the page takes a plain function pointer; the fixture comes back through
  // userData. Any code other than 1 fails the test.
  static void Changed(void* userData, int code) {
    auto* self = static_cast<PageTest*>(userData);
    ++self->changes_;
    EXPECT_EQ(1, code);
  }

  static void WriteProfile(const char16_t* section, const char16_t* key, const char16_t* value) {
    // A failed ASSERT leaves only this helper; the calling test runs on, though it is marked as
    // failed.
    ASSERT_TRUE(platform::WritePrivateProfileStringW(section, key, value, kHWProps));
  }
  static std::u16string ReadProfile(const char16_t* section, const char16_t* key) {
    char16_t buffer[256] = {};
    const platform::DWORD n = platform::GetPrivateProfileStringW(section, key, u"<none>", buffer, 256, kHWProps);
    return std::u16string(buffer, n);
  }

  platform::test::TempRoot root_;
  platform::ComPtr<FakeScannerHal> hal_;
  std::unique_ptr<ZHScannerQTModule> module_;
  int changes_ = 0;
};

}  // namespace paneltest
