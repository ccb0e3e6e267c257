// The class objects a Read makes its framework objects from: found once, a new object at every
// call, and a class that could not be found looked for again.
#include <gtest/gtest.h>

#include "ReadClassObjects.h"
#include "platform/atl.h"
#include "platform/test/com.h"
#include "platform/test/root.h"

using namespace platform;

namespace {

constexpr IID IID_ICounter = MakeGuid("{5B0C3E2A-7D41-4F8E-9A16-2C7E0D4B8F31}");
constexpr CLSID CLSID_Counter = MakeGuid("{A3E19C47-0B62-4D5F-8E7A-61F2C9D0B4E8}");

struct ICounter : IUnknown {
  virtual LONG STDMETHODCALLTYPE Next() = 0;
};

}  // namespace

template <>
struct platform::InterfaceId<ICounter> {
  static constexpr const IID& value = IID_ICounter;
};

namespace {

class Counter final : public atl::ComObject<Counter, ICounter> {
 public:
  LONG STDMETHODCALLTYPE Next() override { return ++value_; }

 private:
  LONG value_ = 0;
};

class CountingFactory final : public atl::ComObject<CountingFactory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    ++made;
    return Counter::CreateObject(outer, iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  int made = 0;
};

class ReadClassObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override {
    test::ResetComRuntime();
    CoUninitialize();
  }
  test::TempRoot root_;
};

TEST_F(ReadClassObjectsTest, AClassFoundOnceMakesANewObjectAtEveryCallAndAMissingOneIsLookedForAgain) {
  ReadClassObjects classes;
  ComPtr<ICounter> none;
  EXPECT_EQ(classes.Make(CLSID_Counter, &none), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(none);

  auto factory = CountingFactory::Make();
  const DWORD cookie = test::RegisterInprocClass(CLSID_Counter, factory.Get());
  ASSERT_NE(cookie, 0u);
  ComPtr<ICounter> first, second;
  ASSERT_EQ(classes.Make(CLSID_Counter, &first), S_OK);  // found now, after the failed search
  // The class is no longer registered: the one found is kept and still makes objects.
  ASSERT_TRUE(test::UnregisterInprocClass(cookie));
  ASSERT_EQ(classes.Make(CLSID_Counter, &second), S_OK);
  EXPECT_EQ(factory->made, 2);
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(first->Next(), 1);
  EXPECT_EQ(second->Next(), 1);

  classes.Release();
  ComPtr<ICounter> afterRelease;
  EXPECT_EQ(classes.Make(CLSID_Counter, &afterRelease), REGDB_E_CLASSNOTREG);
}

}  // namespace
