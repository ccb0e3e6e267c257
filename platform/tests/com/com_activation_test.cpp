/*
 * Tests how COM activation finds a class and which result it gives when it cannot. A request may
 * be answered by a factory in the class table or by a library named in the registry, and the tests
 * set up one or both before creating objects. The fixture starts COM on the test's thread and
 * gives the test its own machine root; afterwards it resets the runtime and the injected faults.
 * Reference counts and the number of living objects are checked along with the results, to catch
 * references kept by failed calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "com_test_objects.h"
#include "fixtures/com_fixture/com_fixture_object.h"
#include "platform/com.h"
#include "platform/faults.h"
#include "platform/test/com.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "platform/thread.h"

namespace platform {
namespace {

using comtest::CLSID_Counter;
using comtest::Counter;
using comtest::ICounter;

// Records the outer unknown it was handed.
class RecordingFactory final : public atl::ComObject<RecordingFactory, IClassFactory> {
 public:
  // The outer unknown is only recorded; Counter gets nullptr and is created as a standalone
  // object. That lets an aggregating call succeed here, so the test can see that the pointer
  // arrived.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    lastOuter = outer;
    return Counter::CreateObject(nullptr, iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  // A plain pointer without a reference, meant for comparison only; it must not be used after the
  // outer object is gone.
  IUnknown* lastOuter = nullptr;
};

// Activation reads the registry: every test has its own machine root.
class ComActivation : public ::testing::Test {
 protected:
  // S_OK, and not S_FALSE, means that COM was not yet initialized on this thread, so an unbalanced
  // earlier test is noticed here.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  // The resets run before CoUninitialize, while the thread still has its apartment. They also run
  // after a failed test, so its registrations and faults do not reach the next one.
  void TearDown() override {
    test::ResetComRuntime();
    test::ClearFaults();
    CoUninitialize();
  }
  // Built before SetUp and destroyed after TearDown, so the root exists during all COM work of the
  // test.
  test::TempRoot root_;
};

TEST_F(ComActivation, ClassTableServesRegisteredFactoryUntilRevoked) {
  auto factory = RecordingFactory::Make();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Counter, factory.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  auto entries = test::ListClassTable();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].clsid, CLSID_Counter);
  EXPECT_EQ(entries[0].cookie, cookie);
  EXPECT_EQ(entries[0].threadId, GetCurrentThreadId());

  // Each of the three contexts includes the in-process server, so each finds the factory. Next
  // returning 1 every time shows that each call made a new object.
  for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_ALL, CLSCTX_SERVER}) {
    ComPtr<ICounter> counter;
    ASSERT_EQ(CreateInstance(CLSID_Counter, context, &counter), S_OK) << context;
    EXPECT_EQ(counter->Next(), 1);
  }
  comtest::CountedUnknown outer;
  ComPtr<IUnknown> inner;
  // An aggregating call asks for IID_IUnknown, because the outer object needs the inner one's own
  // unknown.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PpvArg()),
            S_OK);
  EXPECT_EQ(factory->lastOuter, &outer);  // the outer unknown reaches the factory

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The cookie is used up by the first revoke; a second one is an error and not a silent success.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  ComPtr<ICounter> none;
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &none), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(none);
}

TEST_F(ComActivation, FailuresAnswerTheRuntimesResults) {
  auto factory = atl::ClassFactory<Counter>::Make();
  DWORD cookie = test::RegisterInprocClass(CLSID_Counter, factory.Get());
  ASSERT_NE(cookie, 0u);
  // A non-null start value, so the check for nullptr below proves that the failed call cleared it.
  void* object = reinterpret_cast<void*>(1);

  // A class with no in-process server and no local-server runtime.
  EXPECT_EQ(CoCreateInstance(comtest::IID_ICounter, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // Local activation only: nothing in-process is looked at.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_LOCAL_SERVER, comtest::IID_ICounter, &object),
            REGDB_E_CLASSNOTREG);
  // Interface the object does not have.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_IDispatch, &object), E_NOINTERFACE);
  // A non-aggregatable class refuses an outer unknown.
  comtest::CountedUnknown outer;
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, &outer, CLSCTX_ALL, IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  // The refused call must not keep a reference to the outer object.
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, comtest::IID_ICounter, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, 0x100000, comtest::IID_ICounter, &object),
            E_INVALIDARG);
  // Covers the E_NOINTERFACE case above in particular: an object created before its interface was
  // found missing must have been destroyed again.
  EXPECT_EQ(Counter::alive, 0);

  // A thread without COM.
  comtest::OnNewThread([] {
    // COM is initialized per thread, so the fixture's CoInitializeEx does not count for this one.
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, comtest::IID_ICounter, &p),
              CO_E_NOTINITIALIZED);
    DWORD c = 0;
    comtest::CountedUnknown unk;
    EXPECT_EQ(CoRegisterClassObject(CLSID_Counter, &unk, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c),
              CO_E_NOTINITIALIZED);
  });
}

TEST_F(ComActivation, UnregisteredMarkAndInjectedResults) {
  auto factory = atl::ClassFactory<Counter>::Make();
  test::RegisterInprocClass(CLSID_Counter, factory.Get());
  ComPtr<ICounter> counter;

  test::SetClassUnregistered(CLSID_Counter);
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), REGDB_E_CLASSNOTREG);
  // Taking the mark away brings the class back without a new registration: the mark hides the
  // entry and does not remove it.
  test::SetClassUnregistered(CLSID_Counter, false);
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), S_OK);

  // Injected for this class, twice; other classes are untouched.
  test::InjectCoCreateInstanceResult(E_OUTOFMEMORY, CLSID_Counter, 2);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, &p),
            S_OK);
  // Both injected failures are still left here, because the call for the other class did not use
  // one up. The third call gets through.
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), E_OUTOFMEMORY);
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), E_OUTOFMEMORY);
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), S_OK);

  // Injected for any class; it answers even before the apartment check.
  test::InjectCoCreateInstanceResult(REGDB_E_CLASSNOTREG);
  // Without a count the injection answers a single call, so the next one succeeds.
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CreateInstance(CLSID_Counter, CLSCTX_ALL, &counter), S_OK);
}

TEST_F(ComActivation, RegistrationRefusesContextsAndFlagsOutsideTheInprocTable) {
  comtest::CountedUnknown unk;
  // Starts at 1 so that the check for 0 shows the refused call resetting it.
  DWORD cookie = 1;
  // Local servers belong to the local-server runtime, which takes multiple-use classes only.
  EXPECT_EQ(CoRegisterClassObject(CLSID_Counter, &unk, CLSCTX_LOCAL_SERVER,
                                  REGCLS_SINGLEUSE | REGCLS_SUSPENDED, &cookie),
            E_INVALIDARG);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(CoRegisterClassObject(CLSID_Counter, &unk, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie),
            E_INVALIDARG);
  EXPECT_EQ(CoRegisterClassObject(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            E_INVALIDARG);
  // None of the refused registrations may hold on to the object or leave an entry in the table.
  EXPECT_EQ(unk.refs, 1u);
  EXPECT_TRUE(test::ListClassTable().empty());
}

// ---- InprocServer32 through the loader ----

std::filesystem::path FixtureBesideTests(const char* name) {
  std::error_code ec;
  // Looks beside the running executable, so the working directory does not matter. If the link
  // cannot be read the empty path is returned, which Install treats as a library that was not
  // built.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / name;
}

// Adds the registry route to the fixture: a library is placed in the test's root and its Windows
// path is registered, so activation has to go through the loader.
class ComInprocServer : public ComActivation {
 protected:
  // Installs a built fixture library into the root and registers it for the fixture class.
  void Install(const char* builtName, const std::u16string& windowsPath) {
    auto built = FixtureBesideTests(builtName);
    // GTEST_SKIP returns from this helper only, so a test must check IsSkipped() after Install and
    // return by itself.
    if (!std::filesystem::exists(built)) GTEST_SKIP() << "fixture library " << builtName << " not built";
    // The registry gets the Windows path, while the file is copied to the matching host path
    // inside the root. Its folders must be created first, since copy_file does not make them.
    auto host = std::filesystem::path(root_.HostPathOf(windowsPath));
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(built, host, std::filesystem::copy_options::overwrite_existing);
    Register(windowsPath);
  }
  // Always writes the entry of the same class, so a second call replaces the library path of the
  // first. The id in the key must stay equal to com_fixture::CLSID_FixtureObject, or activation
  // will not find it.
  void Register(const std::u16string& windowsPath) {
    ASSERT_EQ(test::SeedRegistry({test::SeedSz(
                  u"HKCR\\CLSID\\{6F1D2C3B-8A4E-4F5D-9B6C-7E8F9A0B1C2D}\\InprocServer32", u"",
                  windowsPath)}),
              ERROR_SUCCESS);
  }
};

TEST_F(ComInprocServer, CreatesThroughTheLibrarysClassObject) {
  Install("ComFixture.dll", u"C:\\Program Files\\Fixture\\ComFixture.dll");
  if (IsSkipped()) return;
  ComPtr<com_fixture::IFixtureObject> object;
  ASSERT_EQ(CreateInstance(com_fixture::CLSID_FixtureObject, CLSCTX_ALL, &object), S_OK);
  LONG value = 0;
  // Starts as TRUE so that the EXPECT_FALSE below can pass only if Describe wrote the value.
  BOOL aggregated = TRUE;
  ASSERT_EQ(object->Describe(&value, &aggregated), S_OK);
  EXPECT_EQ(value, com_fixture::kFixtureValue);
  EXPECT_FALSE(aggregated);

  // Aggregated: the library's object answers through its own unknown and counts on the outer one.
  comtest::CountedUnknown outer;
  ComPtr<IUnknown> inner;
  ASSERT_EQ(CoCreateInstance(com_fixture::CLSID_FixtureObject, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             inner.PpvArg()),
            S_OK);
  // A raw pointer, because the test releases it by hand to watch the count. The interface comes
  // from inner, but its reference is counted on outer: 1 becomes 2, and Release brings it back to
  // 1.
  com_fixture::IFixtureObject* part = nullptr;
  ASSERT_EQ(inner->QueryInterface(com_fixture::IID_IFixtureObject, reinterpret_cast<void**>(&part)), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  ASSERT_EQ(part->Describe(&value, &aggregated), S_OK);
  EXPECT_TRUE(aggregated);
  part->Release();
  EXPECT_EQ(outer.refs, 1u);

  // The class object itself, and an interface the object lacks.
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(com_fixture::CLSID_FixtureObject, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, factory.PpvArg()),
            S_OK);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(com_fixture::CLSID_FixtureObject, nullptr, CLSCTX_ALL, IID_IDispatch, &p),
            E_NOINTERFACE);
}

TEST_F(ComInprocServer, BrokenRegistrationsGiveTheirResults) {
  // The order matters: the test goes from no entry to a missing file and then to a library without
  // the export, each registration replacing the one before.
  void* p = nullptr;
  // No key at all.
  EXPECT_EQ(CoCreateInstance(com_fixture::CLSID_FixtureObject, nullptr, CLSCTX_ALL,
                             com_fixture::IID_IFixtureObject, &p),
            REGDB_E_CLASSNOTREG);
  // A library that is not there.
  Register(u"C:\\Program Files\\Fixture\\Missing.dll");
  EXPECT_EQ(CoCreateInstance(com_fixture::CLSID_FixtureObject, nullptr, CLSCTX_ALL,
                             com_fixture::IID_IFixtureObject, &p),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // A library without the class-object export.
  Install("ComFixtureNoEntry.dll", u"C:\\Program Files\\Fixture\\ComFixtureNoEntry.dll");
  if (IsSkipped()) return;
  EXPECT_EQ(CoCreateInstance(com_fixture::CLSID_FixtureObject, nullptr, CLSCTX_ALL,
                             com_fixture::IID_IFixtureObject, &p),
            CO_E_ERRORINDLL);
  // The class-table entry wins over the registry; the unregistered mark hides both.
  auto factory = atl::ClassFactory<Counter>::Make();
  // Counter is registered under the fixture's class id while the broken library is still in the
  // registry. Getting an ICounter therefore proves that the class table was asked first.
  test::RegisterInprocClass(com_fixture::CLSID_FixtureObject, factory.Get());
  ComPtr<ICounter> counter;
  EXPECT_EQ(CreateInstance(com_fixture::CLSID_FixtureObject, CLSCTX_ALL, &counter), S_OK);
  test::SetClassUnregistered(com_fixture::CLSID_FixtureObject);
  // If the mark hid only the table entry, the call would fall through to the registered library
  // and return CO_E_ERRORINDLL instead.
  EXPECT_EQ(CreateInstance(com_fixture::CLSID_FixtureObject, CLSCTX_ALL, &counter), REGDB_E_CLASSNOTREG);
  test::SetClassUnregistered(com_fixture::CLSID_FixtureObject, false);
}

}  // namespace
}  // namespace platform
