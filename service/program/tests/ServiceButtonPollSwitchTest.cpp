// The machine-wide switch that runs the service without its poll scanner: the service then leaves
// a present device alone at start, and only a client opens it.
#include "ServiceProgramSupport.h"
#include "platform/com.h"
#include "platform/named.h"
#include "platform/oleauto.h"
#include "platform/service.h"
#include "platform/test/comserver.h"
#include "platform/test/service.h"
#include "testsupport/Polling.h"
#include "tt35sdk/IQSNHAL.h"

namespace serviceprog_test {
namespace {

using namespace platform;

// Runs the installed service twice against one plugged simulated scanner, with a different
// NoButtonPoll registry value each time, and reads the engine's log to learn whether the service
// opened the device by itself. Each pass writes the value before the start, waits for the online
// event, checks the log from a mark and stops the service again. Where the service must keep off,
// a COM client then opens the same device through Control14.
constexpr CLSID kClsid3 = MakeGuid("AD1AE2A2-F551-48DC-9B03-4B438F1B7002");

HRESULT Control14(IQSNHAL* hal) {
  BSTR out = nullptr;
  VARIANT in, outBuffer;
  VariantInit(&in);
  VariantInit(&outBuffer);
  HRESULT hr = hal->Control(14, nullptr, &out, &in, &outBuffer);
  SysFreeString(out);
  VariantClear(&outBuffer);
  return hr;
}

TEST_F(ServiceProgramTest, NoButtonPollValueDecidesWhetherTheServiceOpensThePresentDevice) {
  struct Case {
    DWORD value;
    bool opensAtStart;
  };
  // The values differ only in bit 0, so the second case also shows that a non-zero value alone
  // does not stop the opening at start.
  const Case cases[] = {{0x4477, false}, {0x4476, true}};
  Plug();
  ASSERT_EQ(RunProgram(u"-Service"), 0u);
  test::SetActivationTimeout(20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      RegKey qsn;
      ASSERT_EQ(qsn.Create(HKEY_LOCAL_MACHINE, u"software\\zendrel\\QSN", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                ERROR_SUCCESS);
      ASSERT_EQ(qsn.SetDword(u"NoButtonPoll", c.value), ERROR_SUCCESS);
    }
    auto& log = scanner_->GetEngine().Log();
    // Taken before the start, so an open logged in the previous pass cannot count for this one.
    const auto mark = log.Mark();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    ASSERT_TRUE(test::WaitForServiceState(kServiceName, SERVICE_RUNNING, 20000));
    // The device-online event follows the device either way.
    HANDLE online = nullptr;
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return (online = OpenEventW(SYNCHRONIZE, FALSE, OnlineEventName().c_str())) != nullptr; }, 15000));
    EXPECT_EQ(WaitForSingleObject(online, 5000), WAIT_OBJECT_0);
    CloseHandle(online);

    // The absence of an open can be shown only by waiting the time out, hence the shorter 3000 ms
    // for that case.
    EXPECT_EQ(log.WaitFor(mark, "open", "", c.opensAtStart ? 15000 : 3000), c.opensAtStart);
    if (!c.opensAtStart) {
      // A client still reaches the device.
      ComPtr<IQSNHAL> hal;
      {
        const HRESULT hrCom = CoInitialize(nullptr);
        ASSERT_EQ(CreateInstance<IQSNHAL>(kClsid3, CLSCTX_LOCAL_SERVER, &hal), S_OK);
        EXPECT_EQ(Control14(hal.Get()), S_OK);
        EXPECT_TRUE(log.WaitFor(mark, "open", "", 15000));
        // The pointer outlives this block, so it is released by hand while COM is still
        // initialized.
        hal.Reset();
        if (SUCCEEDED(hrCom)) CoUninitialize();
      }
    }

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // The next pass starts the same service again, which needs it fully stopped.
    ASSERT_TRUE(test::WaitForServiceState(kServiceName, SERVICE_STOPPED, 30000));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
}

}  // namespace
}  // namespace serviceprog_test
