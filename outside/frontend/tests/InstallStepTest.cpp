// The install step in a fresh root: files in their folders, the values no deliverable writes, and
// what the registration runs of the service program and the in-process server leave.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <filesystem>
#include <fstream>

#include "InstalledRootTest.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/test/daemon.h"
#include "platform/text.h"
#include "platform/version.h"

namespace frontend_test {
namespace {

using namespace platform;

std::u16string Value(HKEY root, const std::u16string& key, const char16_t* name, REGSAM view = 0) {
  RegKey k;
  std::u16string value = u"<missing>";
  if (k.Open(root, key, KEY_READ | view) == ERROR_SUCCESS) k.QueryString(name, &value);
  return value;
}

class InstallStepTest : public InstalledRootTest {};

TEST_F(InstallStepTest, LaysOutTheFilesWritesTheMachineValuesAndRegisters) {
  // The scanner the instance is for is plugged (its interface only: nothing opens it here).
  ASSERT_TRUE(test::PlugDevice(u"\\\\?\\usb#vid_1e7a&pid_0351#TT35B00042#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                               u"USB\\VID_1E7A&PID_0351\\TT35B00042", root_.HostPath() + "/devices/TT35B00042.usb"));
  ASSERT_EQ(RunTool("tt35-install", "install --serial TT35B00042 --digit 3", 120000), 0u);

  for (const char16_t* file :
       {u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll", u"C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll",
        u"C:\\Program Files\\Zendrel\\TT35\\TT35HS.exe", u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_3.exe",
        u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini", u"C:\\Program Files\\Common Files\\Zendrel\\QSNUtils.dll",
        u"C:\\Program Files (x86)\\Common Files\\Zendrel\\ZIRUREdaRI57.exe",
        u"C:\\Windows\\twain_32\\TT35\\TT35.ds", u"C:\\Windows\\twain_64\\TT35\\TT35.ds"})
    EXPECT_NE(GetFileAttributesW(file), INVALID_FILE_ATTRIBUTES) << ToUtf8(file);
  // No copy for another identity: the clean-up on arrival would take it for a stale installation.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_0.exe"), INVALID_FILE_ATTRIBUTES);

  const std::u16string ini = u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini";
  EXPECT_EQ(GetPrivateProfileIntW(u"HAL", u"UpdateCountersInRegistry", 0, ini.c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileIntW(u"Counters", u"MaxRollerCount", 0, ini.c_str()), 200000u);
  std::string iniBytes;
  ASSERT_TRUE(ReadWholeFile(ini, &iniBytes));
  EXPECT_EQ(iniBytes.substr(0, 2), std::string("\xFF\xFE", 2));

  // The data-source file carries the version the driver reports.
  DWORD handle = 0;
  EXPECT_GT(GetFileVersionInfoSizeW(u"C:\\Windows\\twain_64\\TT35\\TT35.ds", &handle), 0u);

  const struct {
    const char16_t* name;
    std::u16string value;
  } device[] = {
      {u"SymbolicName", u"\\\\?\\usb#vid_1e7a&pid_0351#TT35B00042#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
      {u"FriendlyName", u"Zendrel Tolvin T35"},
      {u"HAL_MODEL", u"TT35"},
      {u"DeviceInstanceID", u"USB\\VID_1E7A&PID_0351\\TT35B00042"},
      {u"HAL_PATH", u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_3.exe"},
      {u"TWAIN_DS_PATH", u"C:\\Windows\\twain_32\\TT35\\TT35.ds"},
      {u"TWAIN_64_PATH", u"C:\\Windows\\twain_64\\TT35\\TT35.ds"},
      // Written by the service program's registration run.
      {u"HAL_CLSID", u"{AD1AE2A2-F551-48DC-9B03-4B438F1B7002}"},
      {u"INPROC_CLSID", u"{185A285F-8513-4699-AEDA-20F5D9E71C16}"},
  };
  for (const auto& v : device) EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDeviceKey, v.name), v.value) << ToUtf8(v.name);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\TT35", u"ImagingDeviceID"), u"usb\\vid_1e7a&pid_0351");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", u"Shell"),
            u"explorer.exe");

  // The service is installed and its AppID names it; the in-process server and the framework
  // classes are found through InprocServer32.
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, u"AppID\\{0B31D563-302F-43AB-9FF9-42C4C11F4BBD}", u"LocalService"), u"TT35HS_0001_3");
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"TT35HS_0001_3", SERVICE_QUERY_STATUS);
  EXPECT_NE(service, nullptr);
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, u"CLSID\\{185A285F-8513-4699-AEDA-20F5D9E71C16}\\InprocServer32", u""),
            u"C:\\Program Files\\Zendrel\\TT35\\TT35IP.dll");
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, u"CLSID\\{C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}\\InprocServer32", u""),
            u"C:\\Program Files\\Common Files\\Zendrel\\ZelPipeline.dll");
}

TEST_F(InstallStepTest, APlainRegistrationInstallsNoServiceAndBadWordsAreRefused) {
  ASSERT_EQ(RunTool("tt35-install", "--registration RegServer", 120000), 0u);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(OpenServiceW(manager, u"TT35HS_0001_0", SERVICE_QUERY_STATUS), nullptr);
  if (manager != nullptr) CloseServiceHandle(manager);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDeviceKey, u"HAL_CLSID"), u"{59CBA534-68BF-4087-BA69-AF7D8D190FAD}");

  for (const char* arguments : {"--registration Unregister", "--digit x", "--instance 01", "remove"})
    EXPECT_NE(RunTool("tt35-install", arguments, 60000), 0u) << arguments;
}

// Links at the names the install step writes, to a file outside the root: a program's link is
// replaced by the program, the settings file's refused; the file they point at never changes.
TEST_F(InstallStepTest, LinksAtTheNamesItWritesAreReplacedOrRefusedNeverWrittenThrough) {
  const std::string outside = root_.HostPath() + "-outside";
  { std::ofstream(outside) << "not the installation's"; }
  const auto host = [](const char16_t* windowsPath) {
    std::string path;
    DWORD error = 0;
    EXPECT_TRUE(MapWindowsPath(windowsPath, &path, &error)) << ToUtf8(windowsPath);
    return path;
  };
  const struct {
    const char16_t* placed;
    const char* built;
  } programs[] = {{u"C:\\Program Files\\Zendrel\\TT35\\TT35LD.dll", "TT35LD.dll"},
                  {u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_0.exe", "TT35HS.exe"},
                  {u"C:\\Program Files\\Common Files\\Zendrel\\QSNUtils.dll", "QSNUtils.dll"}};
  for (const auto& program : programs) {
    std::filesystem::create_directories(std::filesystem::path(host(program.placed)).parent_path());
    std::filesystem::create_symlink(outside, host(program.placed));
  }
  ASSERT_EQ(RunTool("tt35-install", "install", 120000), 0u);
  for (const auto& program : programs) {
    SCOPED_TRACE(program.built);
    EXPECT_FALSE(std::filesystem::is_symlink(host(program.placed)));
    std::ifstream placed(host(program.placed), std::ios::binary);
    std::ifstream built(std::string(TT35_BIN_DIR) + "/" + program.built, std::ios::binary);
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(placed), std::istreambuf_iterator<char>(),
                           std::istreambuf_iterator<char>(built), std::istreambuf_iterator<char>()));
    EXPECT_EQ(::access(host(program.placed).c_str(), X_OK), 0);
  }

  const char16_t* ini = u"C:\\Program Files (x86)\\Zendrel\\TT35\\HWProps.ini";
  ASSERT_TRUE(std::filesystem::remove(host(ini)));
  std::filesystem::create_symlink(outside, host(ini));
  const std::string log = root_.HostPath() + "/install.log";
  EXPECT_NE(RunTool("tt35-install", "install", 120000, log), 0u);
  std::ifstream told(log);
  const std::string text((std::istreambuf_iterator<char>(told)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("HWProps.ini"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_symlink(host(ini)));

  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "not the installation's");
  std::filesystem::remove(outside);
}

// --help names every option and exits 0; --version gives the build's version. Neither touches the
// machine root.
TEST_F(InstallStepTest, AnswersHelpAndVersion) {
  const std::string log = root_.HostPath() + "/help.log";
  ASSERT_EQ(RunTool("tt35-install", "--help", 10000, log), 0u);
  std::ifstream in(log);
  const std::string help((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* word : {"install", "start", "stop", "--from", "--serial", "--instance", "--digit", "--registration",
                           "--version"})
    EXPECT_NE(help.find(word), std::string::npos) << word << " in\n" << help;
  ASSERT_EQ(RunTool("tt35-install", "start --version", 10000, log), 0u);
  std::ifstream version(log);
  std::string line;
  std::getline(version, line);
  EXPECT_EQ(line, "tt35-install " TT35_VERSION);
  EXPECT_FALSE(std::filesystem::exists(root_.HostPath() + "/registry.sqlite"));
}

// The registry holds every user's hive: its files are private to the root's owner, and what the
// install wrote is in the database file itself, not only in its write-ahead log.
TEST_F(InstallStepTest, LeavesItsRegistryDataInThePrivateDatabaseFile) {
  ASSERT_EQ(RunTool("tt35-install", "install --digit 3", 120000), 0u);
  const std::string file = root_.HostPath() + "/registry.sqlite";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
  for (const char* suffix : {"-wal", "-shm"}) {
    if (::stat((file + suffix).c_str(), &st) != 0) continue;
    EXPECT_EQ(st.st_mode & 077, 0u) << suffix << " " << std::oct << st.st_mode;
    if (std::string(suffix) == "-wal") {
      EXPECT_EQ(st.st_size, 0) << "the install's changes are still in the log";
    }
  }

  // The database file alone, in a root of its own, holds what the install wrote.
  const std::string alone = root_.HostPath() + "/alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(file, alone + "/registry.sqlite");
  test::SetMachineRoot(alone);
  const std::u16string halPath = Value(HKEY_LOCAL_MACHINE, kDeviceKey, u"HAL_PATH");
  test::SetMachineRoot(root_.HostPath());
  EXPECT_EQ(halPath, u"C:\\Program Files\\Zendrel\\TT35\\TT35HS_0001_3.exe");
}

}  // namespace
}  // namespace frontend_test
