// Control codes of a client scanner through the real driver library against the simulated scanner:
// the device list, open, status, lock, the reset that never runs, and close. The driver library
// stays mapped once loaded, so the scenario runs in a child process of its own and the doubles of
// the other tests are still the library found by name.
#include <unistd.h>

#include <algorithm>

#include "ScannerTestSupport.h"
#include "platform/thread.h"
#include "testsupport/SimulatedScannerTest.h"

using namespace platform;
using namespace service_test;

namespace {

std::u16string Lower(std::u16string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; });
  return s;
}

class RealDriverScenario : public testsupport::SimulatedScannerTest {
 public:
  void TestBody() override {}
  void OpenLockStatusAndClose();
  void OversizedSettingsRequest();

  using Scenario = void (RealDriverScenario::*)();
  // Runs the scenario in the death test's child; the child ends with ExitWithTestResult.
  void Run(Scenario scenario) {
    SetUp();
    if (!HasFatalFailure()) (this->*scenario)();
    TearDown();
  }

 protected:
  void SetUp() override {
    testsupport::SimulatedScannerTest::SetUp();
    if (HasFatalFailure()) return;
    test::SetConsoleSession(1);
    InstallLibrary(root_, "TT35LD.dll");
    scanner_ = std::make_unique<TestScanner>(nullptr, path_, u"TT35LD.dll", u"", false);
    ASSERT_TRUE(scanner_->IsLLDLoaded());
  }
  void TearDown() override {
    scanner_.reset();
    testsupport::SimulatedScannerTest::TearDown();
  }

  HRESULT Control(LONG code, VARIANT* in, VARIANT* out, std::u16string* xmlOut = nullptr, LPCWSTR xmlIn = nullptr) {
    BStr text;
    BStr request(xmlIn ? std::u16string_view(xmlIn) : std::u16string_view());
    const HRESULT hr = scanner_->raw_Control(code, xmlIn ? request.Get() : nullptr, text.Out(), in, out);
    if (xmlOut) *xmlOut = text.Str();
    return hr;
  }
  DWORD Status(HRESULT* hr) {
    Variant in, out = Variant::FromUI4(0xFFFF);
    *hr = Control(3, &in, &out);
    return out.ulVal;
  }


  std::unique_ptr<TestScanner> scanner_;
};

void RealDriverScenario::OpenLockStatusAndClose() {
  Variant in, out;
  std::u16string list;
  ASSERT_EQ(Control(0, &in, &out, &list), S_OK);
  EXPECT_NE(Lower(list).find(Lower(path_)), std::u16string::npos) << std::string(list.begin(), list.end());

  HRESULT hr = S_OK;
  EXPECT_EQ(Status(&hr), 0u);
  EXPECT_EQ(hr, E_FAIL) << "not opened yet";

  ASSERT_EQ(Control(14, &in, &out), S_OK);
  ASSERT_NE(scanner_->GetDevHandle(), nullptr);
  EXPECT_EQ(Status(&hr), 1u);
  EXPECT_EQ(hr, S_OK);

  Variant pid = Variant::FromUI4(GetCurrentProcessId());
  ASSERT_EQ(Control(35, &pid, &out), S_OK);
  LONG status = 0;
  ASSERT_EQ(scanner_->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 2000), S_OK);
  EXPECT_EQ(Status(&hr), 2u) << "locked and idle";

  // The driver answers the reset word with 0x800A at once: a reset that never ran is no success.
  EXPECT_EQ(Control(10, &in, &out), QSNHAL_DRIVER_FAILED);

  ASSERT_EQ(Control(15, &in, &out), S_OK);
  EXPECT_FALSE(scanner_->IsLocked());
  EXPECT_EQ(scanner_->GetDevHandle(), nullptr);
  EXPECT_EQ(Status(&hr), 0u);
  EXPECT_EQ(hr, E_FAIL);

  // The scanner can be opened again by the next client.
  ASSERT_EQ(Control(14, &in, &out), S_OK);
  ASSERT_EQ(Control(15, &in, &out), S_OK);
}

// A megabyte of attributes on one element answers as a refused settings request at once, and the
// next request is taken.
void RealDriverScenario::OversizedSettingsRequest() {
  Variant in, out;
  ASSERT_EQ(Control(14, &in, &out), S_OK);
  std::u16string huge = u"<Scanner";
  for (int i = 0; i < 100000; ++i) {
    const std::string n = std::to_string(i);
    huge += u" a" + std::u16string(n.begin(), n.end()) + u"=\"1\"";
  }
  huge += u"/>";
  std::u16string before, after;
  ASSERT_EQ(Control(7, &in, &out, &before), S_OK);
  EXPECT_EQ(Control(8, &in, &out, nullptr, huge.c_str()), QSNHAL_DRIVER_FAILED);
  ASSERT_EQ(Control(7, &in, &out, &after), S_OK);
  EXPECT_TRUE(after == before) << "the refused request changed the current settings";
  EXPECT_EQ(Control(8, &in, &out, nullptr, u"<Scanner/>"), S_OK);
  ASSERT_EQ(Control(15, &in, &out), S_OK);
}

TEST(RealDriverControlDeathTest, OpenLockStatusAndClose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RealDriverScenario().Run(&RealDriverScenario::OpenLockStatusAndClose);
        testsupport::ExitWithTestResult();
      },
      testing::ExitedWithCode(0), "");
}

TEST(RealDriverControlDeathTest, OversizedSettingsRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RealDriverScenario().Run(&RealDriverScenario::OversizedSettingsRequest);
        testsupport::ExitWithTestResult();
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
