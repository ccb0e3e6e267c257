// The adapter's forwarding rules against a recording service object: the scanner list, what is
// refused before the open code, the open with the process registration, and lock, unlock, read
// and control words once the service object exists.
#include <gtest/gtest.h>

#include "InProcTestSupport.h"
#include "platform/process.h"

namespace inproc_test {
namespace {

constexpr HRESULT kNotLocked = static_cast<HRESULT>(0xE0010001u);
constexpr HRESULT kBadBoundary = static_cast<HRESULT>(0xE0010007u);

using InProcAdapter = InProcTest;

std::string OpenCall() {
  return "control 14 in=" + Narrow(u"<HAL_CLSID>\r\n\t", 14) + Narrow(kRecordingHalText, 38) +
         Narrow(u"\r\n</HAL_CLSID>", 14) + " buf=vt0";
}
std::string RegisterCall() { return "control 35 in=null buf=ui4:" + std::to_string(GetCurrentProcessId()); }

TEST_F(InProcAdapter, ScannerListIsAnsweredWithoutAServiceObject) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  std::string list;
  ASSERT_EQ(Control(hal.Get(), 0, nullptr, &list), S_OK);
  const std::string blanks(31, ' ');
  const char* ids[] = {"59CBA534-68BF-4087-BA69-AF7D8D190FAD", "72FC1695-65AD-43D7-B13E-C7899453D2F9",
                       "3DD9FA9A-6536-4CA8-B61A-52EBFD163858", "AD1AE2A2-F551-48DC-9B03-4B438F1B7002",
                       "76800B07-3431-4E60-9355-2DB368F8CD54", "64FF6E2D-CD5B-48FC-9AF3-234AB20407D8",
                       "C4E69C3B-46BF-4AE6-9690-084842CBEE85", "4C031592-44FC-41E6-9F08-CFCFB5A26F88",
                       "97E71181-59F2-4655-8750-D1315810B6B3", "4958A023-F74A-44FC-B9A4-799F62F0EAE4"};
  std::string expected = "<HALIDList ScannerModel=\"TT35\">";
  for (int n = 0; n < 10; ++n)
    expected += blanks + "<HALGUID ID=\"" + std::to_string(n) + "\">{{" + ids[n] + "}}</HALGUID>";
  expected += blanks + "</HALIDList>";
  EXPECT_EQ(list, expected);
  EXPECT_TRUE(Script().Calls().empty());
}

TEST_F(InProcAdapter, CallsBeforeTheOpenCodeAreRefusedWithoutReachingTheService) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  struct Case {
    DWORD word;
    HRESULT expected;
  } cases[] = {
      {4, E_NOTIMPL},            // a standard code
      {15, E_NOTIMPL},           // close, too
      {0x80000004u, E_FAIL},     // a driver word without a service object
      {0xC0000004u, E_NOTIMPL},  // bits 31 and 30: never passed on
  };
  for (const Case& c : cases)
    EXPECT_EQ(Control(hal.Get(), static_cast<LONG>(c.word), nullptr), c.expected) << std::hex << c.word;

  LONG status = 9;
  EXPECT_EQ(hal->LockScanner(0, &status, 100), E_INVALIDARG);
  EXPECT_EQ(hal->LockScanner(7, nullptr, 100), E_INVALIDARG);
  EXPECT_EQ(hal->LockScanner(7, &status, 100), E_NOTIMPL);
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);
  EXPECT_EQ(hal->Read(nullptr, nullptr, 3), kNotLocked);

  // Missing out text or buffers: refused before anything, the scanner list included.
  BSTR out = nullptr;
  Variant in, bufOut;
  EXPECT_EQ(hal->Control(0, nullptr, nullptr, &in, &bufOut), E_FAIL);
  EXPECT_EQ(hal->Control(0, nullptr, &out, nullptr, &bufOut), E_FAIL);
  EXPECT_EQ(hal->Control(0, nullptr, &out, &in, nullptr), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Script().Calls().empty());
}

TEST_F(InProcAdapter, OpenCodeCreatesTheServiceRegistersTheProcessAndForwards) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  std::string answer;
  ASSERT_EQ(Control(hal.Get(), 14, OpenDocument().c_str(), &answer), S_OK);
  EXPECT_EQ(answer, "<Answer/>");
  EXPECT_EQ(Script().Calls(), (std::vector<std::string>{RegisterCall(), OpenCall()}));
  EXPECT_EQ(Script().alive, 1);

  // A later open with another class keeps the first object and registers no more.
  ASSERT_EQ(Control(hal.Get(), 14, OpenDocument(u"{59CBA534-68BF-4087-BA69-AF7D8D190FAD}").c_str()), S_OK);
  EXPECT_EQ(Script().alive, 1);
  EXPECT_EQ(Script().Calls().size(), 3u);

  // Standard and driver words go through unchanged, with the service's own results.
  Script().controlResults[4] = 12;
  Script().controlResults[static_cast<LONG>(0x80000004u)] = static_cast<HRESULT>(0x80070005u);
  EXPECT_EQ(Control(hal.Get(), 4, u"<X/>"), 12);
  EXPECT_EQ(Control(hal.Get(), static_cast<LONG>(0x80000004u), nullptr), static_cast<HRESULT>(0x80070005u));
  EXPECT_EQ(Control(hal.Get(), static_cast<LONG>(0xC0000004u), nullptr), E_NOTIMPL);
  auto calls = Script().Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3], "control 4 in=<X/> buf=vt0");
  EXPECT_EQ(calls[4], "control 2147483652 in=null buf=vt0");

  hal.Reset();
  EXPECT_EQ(Script().alive, 0);  // the service object goes with the adapter
}

TEST_F(InProcAdapter, OpenCodeWithoutAClassIdentifierCreatesNothing) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  const char16_t* documents[] = {u"<HAL_CLSID>not a class</HAL_CLSID>", u"<HAL_CLSID>", u"", nullptr};
  for (const char16_t* d : documents) EXPECT_EQ(Control(hal.Get(), 14, d), E_FAIL);
  EXPECT_TRUE(Script().Calls().empty());
  EXPECT_EQ(Control(hal.Get(), 4, nullptr), E_NOTIMPL);
  // The root element's name is not looked at.
  EXPECT_EQ(Control(hal.Get(), 14, (std::u16string(u"<Any> ") + kRecordingHalText + u" </Any>").c_str()), S_OK);
  EXPECT_EQ(Script().Calls().size(), 2u);
}

TEST_F(InProcAdapter, RefusedRegistrationIsAnsweredAndSentAgainOnTheNextOpen) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  Script().controlResults[35] = E_FAIL;
  EXPECT_EQ(Control(hal.Get(), 14, OpenDocument().c_str()), E_FAIL);
  EXPECT_EQ(Script().Calls(), (std::vector<std::string>{RegisterCall()}));
  // The object was kept: other codes now reach it.
  EXPECT_EQ(Control(hal.Get(), 4, nullptr), S_OK);

  Script().controlResults.erase(35);
  EXPECT_EQ(Control(hal.Get(), 14, OpenDocument().c_str()), S_OK);
  auto calls = Script().Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], RegisterCall());
  EXPECT_EQ(calls[3], OpenCall());
  EXPECT_EQ(Script().alive, 1);
}

TEST_F(InProcAdapter, LockUnlockAndReadAreForwardedByTheLocalFlag) {
  auto hal = Create();
  ASSERT_TRUE(hal);
  ASSERT_EQ(Control(hal.Get(), 14, OpenDocument().c_str()), S_OK);
  LONG status = 0;

  // Another owner: the service's 170 is the answer, and the flag stays set.
  Script().lockResult = 170;
  EXPECT_EQ(hal->LockScanner(42, &status, 2500), 170);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(hal->Read(nullptr, nullptr, 0), kBadBoundary);
  EXPECT_EQ(hal->Read(nullptr, nullptr, 7), kBadBoundary);
  Script().readResult = static_cast<HRESULT>(0xE0010003u);
  BStr raster(u"Raster"), meta(u"None");
  EXPECT_EQ(hal->Read(raster, meta, 6), static_cast<HRESULT>(0xE0010003u));

  // A failed unlock keeps the flag; a successful one clears it.
  Script().unlockResult = E_FAIL;
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);
  Script().readResult = S_OK;
  EXPECT_EQ(hal->Read(raster, meta, 1), S_OK);
  Script().unlockResult = S_OK;
  EXPECT_EQ(hal->UnlockScanner(&status), S_OK);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(hal->Read(raster, meta, 3), kNotLocked);
  EXPECT_EQ(hal->UnlockScanner(&status), E_FAIL);

  auto calls = Script().Calls();
  std::vector<std::string> tail(calls.begin() + 2, calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"lock pid=42 timeout=2500", "read None 6", "unlock", "read None 1",
                                             "unlock"}));
}

}  // namespace
}  // namespace inproc_test
