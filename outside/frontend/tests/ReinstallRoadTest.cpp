// The install step run again on a root whose service runs: the service goes on (stopped for the
// update and started again) and the next scan works; a serial naming no plugged scanner is refused
// and leaves the instance pointing at its scanner; a root whose Windows folders were never made
// still starts its service.
#include <filesystem>
#include <fstream>

#include "ScannerRoad.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace frontend_test {
namespace {

using namespace platform;

class ReinstallRoadTest : public ScannerRoadTest {
 protected:
  std::string Run(const std::string& arguments, DWORD* status) {
    const std::string log = Folder("install.log");
    *status = RunTool("tt35-install", arguments, 120000, log);
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::u16string SymbolicName() {
    RegKey k;
    std::u16string value = u"<missing>";
    if (k.Open(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_READ) == ERROR_SUCCESS) k.QueryString(u"SymbolicName", &value);
    return value;
  }

  // Two sheets through the running service into `folder`, both sides whole.
  void ScanTwoSheets(const std::string& folder) {
    Engine().LoadSheets(std::vector<enginesim::Sheet>(2));
    ASSERT_EQ(Scan(folder, "--simplex --paper a4"), 0u) << LastOutput();
    ASSERT_EQ(Files(folder).size(), 2u) << LastOutput();
  }
};

TEST_F(ReinstallRoadTest, InstallingAgainWhileTheServiceRunsLeavesItRunningAndScanning) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  ASSERT_NO_FATAL_FAILURE(ScanTwoSheets("first"));
  for (const char* arguments : {"install", ""}) {
    SCOPED_TRACE(std::string("tt35-install ") + arguments);
    DWORD status = 0;
    const std::string output = Run(arguments, &status);
    ASSERT_EQ(status, 0u) << output;
    EXPECT_NE(output.find("runs again"), std::string::npos) << output;
    servicePid_ = ServiceProcessId(u"TT35HS_0001_0");
    EXPECT_NE(servicePid_, 0u) << "the service no longer runs";
    ASSERT_NO_FATAL_FAILURE(ScanTwoSheets(std::string("after-") + (*arguments ? arguments : "bare")));
  }
  StopRoad();
}

TEST_F(ReinstallRoadTest, ASerialNamingNoPluggedScannerIsRefusedAndTheInstanceKeepsItsScanner) {
  ASSERT_NO_FATAL_FAILURE(StartRoad());
  const std::u16string before = SymbolicName();
  for (const char* serial : {"TT35Z99999", "TT35A0000"}) {
    SCOPED_TRACE(serial);
    DWORD status = 0;
    const std::string output = Run(std::string("install --serial ") + serial, &status);
    EXPECT_EQ(status, 1u) << output;
    EXPECT_NE(output.find(std::string("no scanner with serial ") + serial + " is plugged"), std::string::npos) << output;
    EXPECT_NE(output.find(profile_.serial), std::string::npos) << "names the plugged one (" << profile_.serial << "): " << output;
    EXPECT_EQ(SymbolicName(), before);
  }
  // The plugged one's serial, in any case, is taken.
  std::string lower = profile_.serial;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  DWORD status = 0;
  const std::string output = Run("install --serial=" + lower, &status);
  EXPECT_EQ(status, 0u) << output;
  ASSERT_NO_FATAL_FAILURE(ScanTwoSheets("after"));
  StopRoad();
}

// The service manager runs a service in the Windows system folder: a root laid out without it
// (by hand, or by an older install) still starts the service.
TEST_F(ReinstallRoadTest, TheServiceStartsInARootWithoutTheWindowsSystemFolder) {
  ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
  std::filesystem::remove_all(root_.HostPathOf(u"C:\\Windows\\system32"));
  scanner_ = testsupport::MakeScanner(profile_, dir_);
  std::string why;
  ASSERT_TRUE(scanner_->Plug(&why)) << why;
  DWORD status = 0;
  const std::string output = Run("start", &status);
  ASSERT_EQ(status, 0u) << output;
  serviceStarted_ = true;
  servicePid_ = ServiceProcessId(u"TT35HS_0001_0");
  ASSERT_NO_FATAL_FAILURE(ScanTwoSheets("out"));
  StopRoad();
}

}  // namespace
}  // namespace frontend_test
