/*
 * Parses session display names with a class id into monikers and binds them to class objects. The
 * fixture enters the multithreaded apartment and registers a factory for Counter, so that a bind
 * can be compared with that very factory. Parsing and binding fail at different points: a
 * well-formed name of an unregistered class still gives a moniker, and only BindToObject reports
 * the missing class.
 */
#include <gtest/gtest.h>

#include <string>

#include "com_test_objects.h"
#include "platform/com.h"
#include "platform/test/com.h"
#include "platform/test/root.h"

namespace platform {
namespace {

using comtest::CLSID_Counter;

class ComMoniker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    factory_ = atl::ClassFactory<comtest::Counter>::Make();
    test::RegisterInprocClass(CLSID_Counter, factory_.Get());
  }
  void TearDown() override {
    test::ResetComRuntime();
    CoUninitialize();
  }
  test::TempRoot root_;  // binding an unknown class reads the registry
  // Kept by the fixture so that a test can compare the bound pointer with the registered one.
  ComPtr<atl::ClassFactory<comtest::Counter>> factory_;
};

TEST_F(ComMoniker, DisplayNamesTable) {
  struct Case {
    std::u16string text;
    HRESULT hr;
  };
  // 36 characters without braces; the row with substr(1) drops the first digit and leaves 35,
  // which is no longer a valid id.
  const std::u16string id = u"7D2E4F6A-1B3C-4D5E-9F0A-B1C2D3E4F5A6";
  const Case cases[] = {
      {u"Session:Console!clsid:" + id, S_OK},
      {u"Session:0!clsid:" + id, S_OK},
      {u"Session:Console!clsid:7d2e4f6a-1b3c-4d5e-9f0a-b1c2d3e4f5a6", S_OK},
      {u"session:console!CLSID:" + id, S_OK},
      {u"Session:Console!clsid:{" + id + u"}", MK_E_SYNTAX},  // braces are not part of it
      {u"Session:Console!clsid:" + id + u"!", MK_E_SYNTAX},
      {u"Session:Console!clsid:" + id.substr(1), MK_E_SYNTAX},
      {u"Session:1!clsid:" + id, MK_E_SYNTAX},
      {u"clsid:" + id, MK_E_SYNTAX},
      {u"Session:Console!clsid:", MK_E_SYNTAX},
      {u"", MK_E_SYNTAX},
  };
  ComPtr<IBindCtx> ctx;
  ASSERT_EQ(CreateBindCtx(0, ctx.ReleaseAndGetAddressOf()), S_OK);
  for (const Case& c : cases) {
    // Copying char16_t to char one by one is enough here because the texts are plain ASCII.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    ComPtr<IMoniker> moniker;
    // Starts at 99 so that a failed parse is seen to set it to 0.
    ULONG eaten = 99;
    EXPECT_EQ(MkParseDisplayName(ctx.Get(), c.text.c_str(), &eaten, moniker.ReleaseAndGetAddressOf()), c.hr);
    // A successful parse consumes the whole text: for the row with session 0 that is 16 characters
    // up to the id plus 36 for the id, 52 in all.
    EXPECT_EQ(eaten, c.hr == S_OK ? c.text.size() : 0u);
    EXPECT_EQ(static_cast<bool>(moniker), c.hr == S_OK);
  }
}

TEST_F(ComMoniker, BindsToTheClassObjectInThisProcess) {
  ComPtr<IBindCtx> ctx;
  ASSERT_EQ(CreateBindCtx(0, ctx.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  ASSERT_EQ(MkParseDisplayName(ctx.Get(), u"Session:Console!clsid:7D2E4F6A-1B3C-4D5E-9F0A-B1C2D3E4F5A6",
                               &eaten, moniker.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(moniker->BindToObject(ctx.Get(), nullptr, IID_IClassFactory, factory.PpvArg()), S_OK);
  // Both sides are cast to IClassFactory so that the same base of the object is compared.
  EXPECT_EQ(static_cast<IClassFactory*>(factory.Get()), static_cast<IClassFactory*>(factory_.Get()));
  ComPtr<comtest::ICounter> counter;
  ASSERT_EQ(factory->CreateInstance(nullptr, comtest::IID_ICounter, counter.PpvArg()), S_OK);
  // A new Counter starts at 0, so 1 shows that the factory made a fresh object.
  EXPECT_EQ(counter->Next(), 1);

  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IClassFactory, &p), E_INVALIDARG);
  // The second argument is the moniker to the left in a composite; this kind accepts none.
  EXPECT_EQ(moniker->BindToObject(ctx.Get(), moniker.Get(), IID_IClassFactory, &p), E_INVALIDARG);
  // A class that is not registered, bound from a parsed name all the same.
  ASSERT_EQ(MkParseDisplayName(ctx.Get(), u"Session:0!clsid:00000000-0000-0000-0000-0000000000AB", &eaten,
                               moniker.ReleaseAndGetAddressOf()),
            S_OK);
  // Parsing did not look the class up, so the failure appears only here.
  EXPECT_EQ(moniker->BindToObject(ctx.Get(), nullptr, IID_IClassFactory, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(ComMoniker, ArgumentsAreChecked) {
  ComPtr<IBindCtx> ctx;
  ASSERT_EQ(CreateBindCtx(0, ctx.ReleaseAndGetAddressOf()), S_OK);
  IBindCtx* none = reinterpret_cast<IBindCtx*>(1);
  // The first argument is reserved and must be 0. The output starts non-null, so the check below
  // sees it cleared.
  EXPECT_EQ(CreateBindCtx(1, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  ULONG eaten = 0;
  IMoniker* moniker = nullptr;
  EXPECT_EQ(MkParseDisplayName(nullptr, u"Session:0!clsid:7D2E4F6A-1B3C-4D5E-9F0A-B1C2D3E4F5A6", &eaten,
                               &moniker),
            E_INVALIDARG);
  EXPECT_EQ(MkParseDisplayName(ctx.Get(), nullptr, &eaten, &moniker), E_INVALIDARG);
  EXPECT_EQ(moniker, nullptr);
}

}  // namespace
}  // namespace platform
