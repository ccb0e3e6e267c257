/*
 * Puts one scanner instance onto a Windows machine root and controls its service. Install runs the
 * steps in order: folders, files, registry values and two registration runs, which execute a
 * program and load a library that the file step places. The name, path and key builders turn the
 * same options into the strings that the steps write or look up, so files, registry and service
 * manager agree on one instance. Steps report through Fail, which leaves the reason in error_. A
 * running service is stopped before the first step and started again after the last.
 */
#include "Installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "ProgramProcesses.h"
#include "common/NewFiles.h"
#include "outside/PipelineFramework.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/setupapi.h"
#include "platform/sync.h"
#include "platform/text.h"

using namespace platform;

namespace install {
namespace {

constexpr DWORD kRegistrationRunMs = 60000;
constexpr int kServiceStateWaitMs = 30000;

// Pads to four digits: 0x0351 becomes 0351, and 0x1E7A becomes 1e7a or 1E7A by `upper`.
std::u16string Hex4(WORD value, bool upper) {
  char text[8];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value);
  return FromUtf8(text);
}

std::u16string GuidText(const GUID& guid) {
  char16_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Waits until the service reports `wanted`; false on time-out or when it stopped instead.
bool WaitForState(SC_HANDLE service, DWORD wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceStateWaitMs);
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == wanted) return true;
    // While waiting for running, a stopped service means that its program ended early, so the rest
    // of the time is not used up.
    if (wanted != SERVICE_STOPPED && status.dwCurrentState == SERVICE_STOPPED) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Owns one service manager or service handle and closes it at scope end; null is allowed. Copying
// is off because two owners would close the same handle twice.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

}  // namespace

Installation::Installation(InstallOptions options) : options_(std::move(options)) {}

// Returning false lets callers write `return Fail(...)`. The text replaces the earlier error, so a
// caller that wants to keep the inner reason appends error_ to its argument.
bool Installation::Fail(const std::string& what) {
  error_ = what;
  return false;
}

// With the default options this is TT35HS_0001_0. It names both the service and its program file,
// so instance and digit must be the same when installing, starting and stopping.
std::u16string Installation::ServiceName() const {
  return u"TT35HS_" + options_.instance + u"_" + FromUtf8(std::to_string(options_.digit));
}

std::u16string Installation::ServiceProgram() const { return kModelFolder + ServiceName() + u".exe"; }

std::u16string Installation::SymbolicName() const {
  return u"\\\\?\\usb#vid_" + Hex4(options_.vendorId, false) + u"&pid_" + Hex4(options_.productId, false) + u"#" +
         options_.serial + u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

std::u16string Installation::DeviceInstanceId() const {
  return u"USB\\VID_" + Hex4(options_.vendorId, true) + u"&PID_" + Hex4(options_.productId, true) + u"\\" +
         options_.serial;
}

std::u16string Installation::DeviceKey() const { return ImageDeviceKey(options_.instance); }

// The first failing step skips the rest through &&, and its reason stays in error_. Nothing is
// rolled back: files and values already written remain. RunServiceRegistration starts the program
// that LayOutFiles copied, and RegisterInProcServer loads the copied TT35IP.dll, so neither can
// move ahead of it.
bool Installation::Install() {
  if (options_.serialNamed && !SerialPlugged()) return false;
  // The registration run replaces the service's entry, which would end a running service and leave
  // it deleted: stop it first, and start the updated one again.
  const bool running = ServiceRuns();
  if (running && !StopService()) return Fail("the running service could not be stopped for the update: " + error_);
  const bool installed = LayOutFolders() && LayOutFiles() && WriteMachineValues() && RunServiceRegistration() &&
                         RegisterInProcServer();
  // What the install wrote goes into the registry's file, not only into its write-ahead log.
  if (installed && platform::RegFlushKey(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS) return Fail("cannot flush the registry");
  if (!installed) {
    if (running) error_ += "; the service it stopped stays stopped";
    return false;
  }
  if (running) {
    if (!StartService()) return Fail("installed, but the service did not start again: " + error_);
    restarted_ = true;
  }
  return true;
}

bool Installation::LayOutFolders() {
  const char16_t* folders[] = {
      u"C:\\Windows\\system32",   u"C:\\Windows\\SysWOW64",      u"C:\\ProgramData",
      u"C:\\Program Files\\Common Files", u"C:\\Program Files (x86)\\Common Files", kModelFolder,
  };
  for (const char16_t* folder : folders) {
    std::string host;
    DWORD error = 0;
    std::error_code ec;
    // create_directories answers false for a folder that already exists, so the comma operator
    // drops its result and only `ec` decides. This lets a second install over the same root pass.
    if (!MapWindowsPath(folder, &host, &error) || (std::filesystem::create_directories(host, ec), ec))
      return Fail("cannot make " + ToUtf8(folder) + (ec ? ": " + ec.message() : std::string()));
  }
  return true;
}

// Pending states count as running. An unreachable manager, a missing service and a failed query
// all give false, and Install then neither stops nor restarts anything.
bool Installation::ServiceRuns() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return false;
  ServiceHandle service(OpenServiceW(manager.get(), ServiceName().c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  return service.get() != nullptr && QueryServiceStatus(service.get(), &status) &&
         status.dwCurrentState != SERVICE_STOPPED;
}

bool Installation::SerialPlugged() {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return Fail("cannot list the plugged scanners (" + Win32ErrorText(GetLastError()) + ")");
  // An interface path reads \\?\usb#vid_XXXX&pid_XXXX#SERIAL#{class}.
  std::vector<std::u16string> serials;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_IMAGE, i, &data); ++i) {
    std::vector<char> buffer(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 1024 * sizeof(WCHAR));
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // Here cbSize is the size of the fixed structure only; the real room, with 1024 more
    // characters for the path, is passed in the call below.
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, static_cast<DWORD>(buffer.size()), nullptr, nullptr))
      continue;
    const std::u16string path = detail->DevicePath;
    const std::size_t first = path.find(u'#');
    const std::size_t second = first == std::u16string::npos ? first : path.find(u'#', first + 1);
    const std::size_t third = second == std::u16string::npos ? second : path.find(u'#', second + 1);
    if (third != std::u16string::npos) serials.push_back(path.substr(second + 1, third - second - 1));
  }
  SetupDiDestroyDeviceInfoList(set);
  const auto upper = [](std::u16string text) {
    for (char16_t& c : text) c = static_cast<char16_t>(towupper(c));
    return text;
  };
  std::string plugged;
  for (const std::u16string& serial : serials) {
    if (upper(serial) == upper(options_.serial)) return true;
    plugged += (plugged.empty() ? "" : ", ") + ToUtf8(upper(serial));  // interface paths may come lowercased
  }
  return Fail("no scanner with serial " + ToUtf8(options_.serial) + " is plugged (" +
              (plugged.empty() ? std::string("no scanner is plugged") : "plugged: " + plugged) +
              "); plug it first (tt35-engine-sim --serial " + ToUtf8(options_.serial) + ")");
}

// Gives true without copying when an optional file is not in the source folder. The copy takes its
// permission bits from the source.
bool Installation::CopyInto(const char* builtName, const std::u16string& windowsPath, bool required) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(options_.sourceFolder) / builtName;
  std::error_code ec;
  if (!fs::exists(source, ec)) return required ? Fail("missing built file " + source.string()) : true;
  std::string host;
  DWORD error = 0;
  if (!MapWindowsPath(windowsPath, &host, &error)) return Fail("cannot map " + ToUtf8(windowsPath));
  fs::create_directories(fs::path(host).parent_path(), ec);
  // Copied whole under no name and then renamed over the old file: a running program keeps its
  // file, and a link at the name is replaced, never written through.
  newfiles::Folder folder;
  newfiles::NewFile file;
  const auto failed = [&](int e) { return Fail("cannot copy " + source.string() + " to " + host + ": " + std::strerror(e)); };
  if (const int e = folder.Open(fs::path(host).parent_path().string())) return failed(e);
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return failed(errno);
  struct stat st{};
  int e = ::fstat(from, &st) != 0 ? errno : file.Make(folder, fs::path(host).filename().string(), st.st_mode & 07777);
  // An empty buffer doubles as the mark that copy_file_range is still in use. Its first error
  // other than EINTR gives the buffer 1 MiB, and the rest goes through pread and pwrite from where
  // `at` stands. For 2,500,000 bytes, full reads are 1,048,576, 1,048,576 and 402,848.
  std::vector<char> buffer;
  for (off_t at = 0; e == 0 && at < st.st_size;) {
    const auto left = static_cast<std::size_t>(st.st_size - at);
    ssize_t n = buffer.empty() ? ::copy_file_range(from, &at, file.Fd(), nullptr, left, 0) : -1;
    if (n < 0 && buffer.empty() && errno != EINTR) buffer.resize(1 << 20);  // across file systems
    if (n < 0 && !buffer.empty()) {
      n = ::pread(from, buffer.data(), std::min(left, buffer.size()), at);
      // pwrite may take only part of the data, so this repeats until `n` bytes are out. An error
      // turns `n` into -1 and leaves `at` unmoved, so after EINTR the same chunk is read and
      // written again.
      for (ssize_t put = 0, w = 0; n > 0 && put < n; put += w) {
        w = ::pwrite(file.Fd(), buffer.data() + put, static_cast<std::size_t>(n - put), at + put);
        if (w <= 0) n = w == 0 ? (errno = EIO, -1) : -1;
      }
      if (n > 0) at += n;
    }
    if (n < 0 && errno == EINTR) continue;
    // `left` is above zero here, so a count of 0 means the source ended before the size fstat
    // gave; that is an error, not a short copy.
    if (n <= 0) e = n == 0 ? EIO : errno;
  }
  ::close(from);
  // The mode asked for, whatever the creation mask took away.
  if (e == 0 && ::fchmod(file.Fd(), st.st_mode & 07777) != 0) e = errno;
  // Runs only when all st_size bytes and the mode are in place, so a half-written file does not
  // get the name.
  if (e == 0) e = file.Commit(newfiles::Existing::kReplace);
  return e == 0 ? true : failed(e);
}

bool Installation::LayOutFiles() {
  const std::u16string model = kModelFolder;
  struct Placement {
    const char* built;
    std::u16string target;
    bool required;
  };
  // TT35HS.exe is placed twice: under its own name and under ServiceProgram, the copy that is
  // registered and run. TT35QT.dll alone may be missing. The TT35.ds and ZelPipeline.dll targets
  // appear again in WriteMachineValues, so a path changed here must change there too.
  const Placement placements[] = {
      {"TT35LD.dll", model + u"TT35LD.dll", true},
      {"TT35IP.dll", model + u"TT35IP.dll", true},
      {"TT35HS.exe", model + u"TT35HS.exe", true},
      {"TT35HS.exe", ServiceProgram(), true},
      {"TT35QT.dll", model + u"TT35QT.dll", false},
      {"QSNUtils.dll", std::u16string(kCommonFiles) + u"QSNUtils.dll", true},
      {"ZelPipeline.dll", std::u16string(kCommonFiles) + u"ZelPipeline.dll", true},
      {"ZIRUREdaRI57.exe", std::u16string(kCommonFilesX86) + u"ZIRUREdaRI57.exe", true},
      {"TT35.ds", u"C:\\Windows\\twain_32\\TT35\\TT35.ds", true},
      {"TT35.ds", u"C:\\Windows\\twain_64\\TT35\\TT35.ds", true},
  };
  for (const Placement& p : placements)
    if (!CopyInto(p.built, p.target, p.required)) return false;

  // The model's settings file, Unicode like every file the panel writes.
  const std::u16string ini = std::u16string(kModelFolderX86) + u"HWProps.ini";
  std::string iniHost;
  DWORD mapError = 0;
  std::error_code ec;
  if (MapWindowsPath(kModelFolderX86, &iniHost, &mapError)) std::filesystem::create_directories(iniHost, ec);
  // The two bytes are the UTF-16 little-endian mark. They must be there before the first entry,
  // because WritePrivateProfileStringW keeps the encoding it finds and would write a file without
  // the mark as ANSI text.
  if (!WriteWholeFile(ini, std::string("\xFF\xFE", 2))) return Fail("cannot write " + ToUtf8(ini));
  const struct {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
  } entries[] = {
      {u"HAL", u"UpdateCountersInRegistry", u"1"},
      {u"Counters", u"MaxRollerCount", u"200000"},
      {u"Counters", u"MaxFrictionRollerCount", u"100000"},
      {u"Counters", u"MaxCleanCount", u"10000"},
  };
  for (const auto& e : entries)
    if (!WritePrivateProfileStringW(e.section, e.key, e.value, ini.c_str())) return Fail("cannot write " + ToUtf8(ini));
  return true;
}

bool Installation::WriteMachineValues() {
  RegKey device;
  if (device.Create(HKEY_LOCAL_MACHINE, DeviceKey(), KEY_ALL_ACCESS) != ERROR_SUCCESS)
    return Fail("cannot create the device key " + ToUtf8(DeviceKey()));
  const std::pair<const char16_t*, std::u16string> values[] = {
      {u"SymbolicName", SymbolicName()},
      {u"FriendlyName", u"Zendrel Tolvin T35"},
      {u"HAL_MODEL", u"TT35"},
      {u"DeviceInstanceID", DeviceInstanceId()},
      {u"HAL_PATH", ServiceProgram()},
      {u"TWAIN_DS_PATH", u"C:\\Windows\\twain_32\\TT35\\TT35.ds"},
      {u"TWAIN_64_PATH", u"C:\\Windows\\twain_64\\TT35\\TT35.ds"},
  };
  for (const auto& [name, value] : values)
    if (device.SetString(name, value) != ERROR_SUCCESS) return Fail("cannot write device value " + ToUtf8(name));

  RegKey model;
  if (model.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\TT35", KEY_ALL_ACCESS) != ERROR_SUCCESS ||
      model.SetString(u"ImagingDeviceID", u"usb\\vid_" + Hex4(options_.vendorId, false) + u"&pid_" +
                                              Hex4(options_.productId, false)) != ERROR_SUCCESS)
    return Fail("cannot write ImagingDeviceID");

  RegKey winlogon;
  if (winlogon.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                      KEY_ALL_ACCESS) != ERROR_SUCCESS ||
      winlogon.SetString(u"Shell", u"explorer.exe") != ERROR_SUCCESS)
    return Fail("cannot write the Winlogon shell");

  // The framework's classes, which the front end and the service both create in-process.
  const std::u16string pipeline = std::u16string(kCommonFiles) + u"ZelPipeline.dll";
  // Each class gets its own InprocServer32 key, but all three point at one library. ThreadingModel
  // Both lets COM create the objects directly in the caller's apartment, single-threaded or
  // multithreaded, with no proxy between.
  for (const CLSID* clsid : {&outside::CLSID_VBuffer, &outside::CLSID_RasterBlocks, &outside::CLSID_RasterBlockDescriptor}) {
    RegKey server;
    if (server.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(*clsid) + u"\\InprocServer32", KEY_ALL_ACCESS) !=
            ERROR_SUCCESS ||
        server.SetString(u"", pipeline) != ERROR_SUCCESS || server.SetString(u"ThreadingModel", u"Both") != ERROR_SUCCESS)
      return Fail("cannot register the framework class " + ToUtf8(GuidText(*clsid)));
  }
  return true;
}

bool Installation::RunServiceRegistration() {
  if (options_.registration != u"Service" && options_.registration != u"RegServer")
    return Fail("registration must be Service or RegServer");
  // The path has spaces, so it is quoted; the defaults give "C:\Program
  // Files\Zendrel\TT35\TT35HS_0001_0.exe" -Service. The string is not const because CreateProcessW
  // takes a writable command line.
  std::u16string line = u"\"" + ServiceProgram() + u"\" -" + options_.registration;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return Fail("cannot run " + ToUtf8(line) + " (" + Win32ErrorText(GetLastError()) + ")");
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, kRegistrationRunMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 10000);
    return Fail(ToUtf8(line) + " did not end");
  }
  // Starts at 1 so that a failed query of the exit code counts as a failed run.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  if (code != 0) return Fail(ToUtf8(line) + " ended with " + ExitCodeText(code));
  return true;
}

bool Installation::RegisterInProcServer() {
  const std::u16string path = std::u16string(kModelFolder) + u"TT35IP.dll";
  const HRESULT hrCom = CoInitialize(nullptr);
  // E_FAIL stands if the library has no DllRegisterServer, so a missing export is reported as a
  // failure. The inner block ends the life of `library` before CoUninitialize runs, so COM is
  // still up until then.
  HRESULT hr = E_FAIL;
  {
    Library library(path.c_str());
    if (!library) {
      if (SUCCEEDED(hrCom)) CoUninitialize();
      return Fail("cannot load " + ToUtf8(path));
    }
    auto registerServer = library.Proc<HRESULT (*)()>("DllRegisterServer");
    if (registerServer != nullptr) hr = registerServer();
  }
  // S_FALSE, for a thread where COM was already set up, also counts as success and needs its own
  // CoUninitialize. A failed CoInitialize must not be balanced, or it would undo someone else's.
  if (SUCCEEDED(hrCom)) CoUninitialize();
  if (FAILED(hr)) return Fail("DllRegisterServer of TT35IP.dll failed with " + HresultText(hr));
  return true;
}

bool Installation::StartService() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Fail("cannot open the service manager");
  ServiceHandle service(OpenServiceW(manager.get(), ServiceName().c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
  if (service.get() == nullptr)
    return Fail("no service " + ToUtf8(ServiceName()) + " (" + Win32ErrorText(GetLastError()) + "); install it first");
  // A stopped service whose program still runs is one the manager lost (its daemon ended): that
  // process ends by itself; a second one must not start beside it.
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED) {
    const std::vector<DWORD> left = AwaitProcessesGone(ServiceProgram(), std::chrono::milliseconds(kServiceStateWaitMs));
    if (!left.empty())
      return Fail(ToUtf8(ServiceName()) + " is not known to the service manager but its program still runs as process " +
                  std::to_string(left.front()));
  }
  if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return Fail("cannot start " + ToUtf8(ServiceName()) + " (" + Win32ErrorText(GetLastError()) + ")");
  if (!WaitForState(service.get(), SERVICE_RUNNING)) return Fail(ToUtf8(ServiceName()) + " did not reach running");
  return true;
}

bool Installation::StopService() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Fail("cannot open the service manager");
  ServiceHandle service(OpenServiceW(manager.get(), ServiceName().c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (service.get() == nullptr)
    return Fail("no service " + ToUtf8(ServiceName()) + " (" + Win32ErrorText(GetLastError()) + "); install it first");
  SERVICE_STATUS status{};
  // A service that is not active is accepted, so stopping twice succeeds; the waits below still
  // confirm the state and the end of the program.
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    return Fail("cannot stop " + ToUtf8(ServiceName()) + " (" + Win32ErrorText(GetLastError()) + ")");
  if (!WaitForState(service.get(), SERVICE_STOPPED)) return Fail(ToUtf8(ServiceName()) + " did not stop");
  // Stopped means the program has ended, also when the manager never knew the process that runs it.
  const std::vector<DWORD> left = AwaitProcessesGone(ServiceProgram(), std::chrono::milliseconds(kServiceStateWaitMs));
  if (!left.empty())
    return Fail(ToUtf8(ServiceName()) + " is reported stopped but its program still runs as process " +
                std::to_string(left.front()));
  return true;
}

}  // namespace install
