// Clean-up on the arrival of a scanner of this model: service programs and TWAIN data sources that
// no Image-class device key names any more are stopped, unregistered and deleted.
#include <cstdio>
#include <vector>

#include "CQSNHALScannerBase.h"
#include "common/MessageLoopWait.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/loader.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/text.h"
#include "tt35sdk/ImageClassKey.h"

using namespace platform;

namespace {

// Deletes per-model service programs and TWAIN data sources that are no longer registered when a
// matching device arrives. DeviceEvent first filters the event, then takes the model name from the
// folder of the running program and looks for files beginning with that name in two places:
// Program Files, then the Windows TWAIN folders. IsReferencedByImageDevice decides for each file
// whether it stays, reading the class key afresh on each call. A program has to be stopped and
// unregistered before its file is deleted, so the order inside the loop matters.
constexpr DWORD kPathChars = 260;
constexpr DWORD kStopTimeoutMs = 15000;

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) c = towlower(c);
  return text;
}

// Vendor and product id of the "vid_%X&pid_%X" part of a lower-cased path; false when missing or 0.
bool ReadVidPid(const std::u16string& path, unsigned* vid, unsigned* pid) {
  // Device paths arrive in mixed case, so the search runs on a lower-cased copy; %x reads hex
  // digits of either case.
  const std::u16string lower = Lower(path);
  const size_t at = lower.find(u"vid_");
  if (at == std::u16string::npos) return false;
  // Exactly 17 characters are kept, as in "vid_1234&pid_abcd" (4+4+1+4+4). Whatever follows is cut
  // off, so %x cannot run on into further hex digits.
  const std::string part = ToUtf8(lower.substr(at, 17));
  *vid = 0;
  *pid = 0;
  if (std::sscanf(part.c_str(), "vid_%x&pid_%x", vid, pid) != 2) return false;
  return *vid != 0 && *pid != 0;
}

// The full paths of the files matching a pattern in a folder (the folder ends in "\").
std::vector<std::u16string> FindFiles(const std::u16string& folder, const std::u16string& pattern) {
  std::vector<std::u16string> found;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    // The search returns bare names, so the folder is put in front. Directories are left out
    // because callers pass the results to DeleteFileW.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(folder + data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Stops a service and waits (pumping) until it has stopped or the time-out passed.
void StopNamedService(const std::u16string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    // The result is not needed: a service that is already stopped makes the call fail, and the
    // status query below then ends the loop at once.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    // Nothing signals this event. It only gives WaitWithMessageLoop something to wait on, so each
    // round lasts its second while messages are still handled.
    HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The range covers states 2 to 6, from start pending to pause pending; stopped (1) and paused
    // (7) end the loop. At 1000 ms a round, the limit of 15000 allows at most 15 rounds.
    for (DWORD waited = 0; QueryServiceStatus(service, &status) && status.dwCurrentState >= SERVICE_START_PENDING &&
                           status.dwCurrentState <= SERVICE_PAUSE_PENDING && waited < kStopTimeoutMs && pause;
         waited += 1000)
      WaitWithMessageLoop(pause, 1000);
    if (pause) CloseHandle(pause);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace

// Turns the separators of a device path into those of an instance id and returns how many it
// changed: "USB#VID_1234#5" becomes "USB\VID_1234\5" with a count of 2.
DWORD CQSNHALScannerBase::HashToBackslash(std::u16string& path) {
  DWORD count = 0;
  for (char16_t& c : path)
    if (c == u'#') {
      c = u'\\';
      ++count;
    }
  return count;
}

void CQSNHALScannerBase::AppendBackslash(std::u16string& folder) {
  // A folder of 258 characters still gets its backslash, which with the terminating null fills
  // 260; a longer one is left as it is. An empty folder becomes "\".
  if ((folder.empty() || folder.back() != u'\\') && folder.size() + 1 < kPathChars) folder.push_back(u'\\');
}

bool CQSNHALScannerBase::IsReferencedByImageDevice(const std::u16string& valueName, const std::u16string& filePath) {
  RegKey classKey;
  if (classKey.Open(HKEY_LOCAL_MACHINE, kImageClassKey, KEY_READ) != ERROR_SUCCESS) return false;
  const std::u16string wanted = Lower(filePath);
  for (DWORD index = 0;; ++index) {
    WCHAR sub[kPathChars];
    // The call overwrites this with the length of the name, so it has to be set back to the buffer
    // size for each subkey.
    DWORD subChars = kPathChars;
    if (RegEnumKeyExW(classKey.get(), index, sub, &subChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    RegKey device;
    if (device.Open(classKey.get(), std::u16string(sub, subChars), KEY_QUERY_VALUE) != ERROR_SUCCESS) continue;
    // One element more than the size offered to the query, and zeroed, so the text ends in a null
    // even if the stored data has none.
    WCHAR value[kPathChars + 1] = {};
    DWORD type = 0, bytes = kPathChars * sizeof(WCHAR);
    if (RegQueryValueExW(device.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      continue;
    // The byte count normally includes the terminating null, which would spoil the comparison.
    // "C:\a.exe" is stored in 18 bytes, that is 9 units, and is cut to its 8 characters.
    std::u16string text(value, wcsnlen(value, bytes / sizeof(WCHAR)));
    if (type == REG_EXPAND_SZ) {
      // Installers write paths with environment variables; compared unexpanded they never match and
      // the installation in use would be removed.
      WCHAR expanded[2 * kPathChars];
      const DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, 2 * kPathChars);
      // A result above the buffer size is the size needed, and the buffer then holds no usable
      // text.
      if (n == 0 || n > 2 * kPathChars) continue;
      text.assign(expanded);
    }
    if (Lower(text) == wanted) return true;
  }
  return false;
}

bool CQSNHALScannerBase::MatchesImagingDeviceID(const std::u16string& devicePath) {
  WCHAR module[kPathChars];
  const DWORD n = GetModuleFileNameW(nullptr, module, kPathChars);
  // A path that does not fit is cut and reported with the full buffer size, so 260 counts as
  // failure.
  if (n == 0 || n >= kPathChars) return false;
  std::u16string upper(module, n);
  for (char16_t& c : upper) c = towupper(c);
  const size_t slash = upper.rfind(u'\\');
  std::u16string name = slash == std::u16string::npos ? upper : upper.substr(slash + 1);
  const size_t ext = name.find(u".EXE");
  if (ext != std::u16string::npos) name.erase(ext);
  if (name.size() <= 9) return false;
  // The last nine characters of the program name are dropped to get the key name: "MODEL123456789"
  // becomes "MODEL". The check above keeps the subtraction from wrapping and the key name from
  // being empty.
  name.erase(name.size() - 9);

  RegKey key;
  std::u16string id;
  if (key.Open(HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\" + name, KEY_QUERY_VALUE) != ERROR_SUCCESS ||
      key.QueryString(u"ImagingDeviceID", &id) != ERROR_SUCCESS)
    return false;
  std::u16string path = devicePath;
  HashToBackslash(path);
  // An empty stored id accepts any path. Otherwise the id must occur in the path with the same
  // upper and lower case.
  return id.empty() || path.find(id) != std::u16string::npos;
}

void CQSNHALScannerBase::DeviceEvent(DWORD eventType, LPCWSTR devicePath) {
  if (eventType != DBT_DEVICEARRIVAL || devicePath == nullptr) return;
  const std::u16string arrived = devicePath;
  if (arrived.find(u"ROOT") != std::u16string::npos || arrived.find(u"root") != std::u16string::npos) {
    // A root-enumerated device: the answer decides nothing, the clean-up runs.
    MatchesImagingDeviceID(arrived);
  } else {
    unsigned ownVid = 0, ownPid = 0, vid = 0, pid = 0;
    if (!ReadVidPid(m_strSymbolicName, &ownVid, &ownPid)) return;
    // The result can be ignored: on failure at least one of the two ids is still 0, while both own
    // ids are non-zero, so the comparison below fails.
    ReadVidPid(arrived, &vid, &pid);
    if (vid != ownVid || pid != ownPid) return;
  }

  WCHAR module[kPathChars];
  const DWORD n = GetModuleFileNameW(nullptr, module, kPathChars);
  if (n == 0 || n >= kPathChars) return;
  const std::u16string modulePath(module, n);
  const size_t last = modulePath.rfind(u'\\');
  if (last == std::u16string::npos) return;
  // The model name is the last folder of the path: "C:\Apps\M10\run.exe" gives "M10". The test for
  // 0 keeps last - 1 from wrapping round to the end of the string.
  const size_t before = modulePath.rfind(u'\\', last == 0 ? 0 : last - 1);
  const std::u16string f = modulePath.substr(before == std::u16string::npos ? 0 : before + 1,
                                             last - (before == std::u16string::npos ? 0 : before + 1));

  WCHAR programFiles[kPathChars];
  if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles) != S_OK) return;
  std::u16string modelFolder = programFiles;
  AppendBackslash(modelFolder);
  modelFolder += u"Zendrel\\" + f + u"\\";

  // FindFiles returns a finished list, so deleting files in the loop does not disturb a running
  // search.
  for (const std::u16string& program : FindFiles(modelFolder, f + u"HS_*.exe")) {
    if (IsReferencedByImageDevice(u"HAL_PATH", program)) continue;
    const std::u16string fileName = FileNameOf(program);
    const std::u16string serviceName = fileName.substr(0, fileName.find(u'.'));

    bool sibling = false;
    if (program.size() > 10) {
      // Siblings share the start of the name and its last character before ".exe":
      // "M10HS_AB1234.exe" gives the pattern "M10HS_*4.exe". The program matches its own pattern
      // too, but was found unreferenced just above.
      const std::u16string pattern = program.substr(0, program.size() - 10) + u"*" + program.substr(program.size() - 5);
      const size_t slash = pattern.rfind(u'\\');
      for (const std::u16string& other : FindFiles(pattern.substr(0, slash + 1), pattern.substr(slash + 1)))
        if (IsReferencedByImageDevice(u"HAL_PATH", other)) sibling = true;
    }

    // Both branches need the service stopped first, as Windows does not delete the file of a
    // running program.
    StopNamedService(serviceName);
    if (sibling) {
      // The class registration of that digit still serves a present scanner: only the service and
      // the program's AppID entry go.
      if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        if (SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), 0xF003F)) {
          DeleteService(service);
          CloseServiceHandle(service);
        } else {
          Error(u"DeviceEvent: Cannot open service %s", serviceName.c_str());
        }
        CloseServiceHandle(manager);
      } else {
        Error(u"DeviceEvent: Cannot open service manager");
      }
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"AppID\\" + fileName).c_str());
    } else {
      // CreateProcessW may write into its command line, so it gets a string of its own instead of
      // a constant.
      std::u16string commandLine = program + u" -UnregServer";
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                         modelFolder.c_str(), &startup, &info)) {
        // The program has to have ended before its file can be deleted below; this wait has no
        // time limit.
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
      }
    }
    DeleteFileW(program.c_str());
  }

  WCHAR windows[kPathChars];
  const UINT w = GetWindowsDirectoryW(windows, kPathChars);
  if (w == 0 || w >= kPathChars) return;
  std::u16string windowsFolder(windows, w);
  AppendBackslash(windowsFolder);
  const struct {
    const char16_t* folder;
    const char16_t* value;
  } sources[] = {{u"twain_32\\", u"TWAIN_DS_PATH"}, {u"twain_64\\", u"TWAIN_64_PATH"}};
  for (const auto& source : sources) {
    const std::u16string folder = windowsFolder + source.folder + f + u"\\";
    for (const std::u16string& ds : FindFiles(folder, f + u"*.ds")) {
      // Each folder is checked against its own registry value, so a 32-bit source in use does not
      // keep the 64-bit one.
      if (IsReferencedByImageDevice(source.value, ds)) continue;
      DeleteFileW(ds.c_str());
      // The library of the same name goes with its data source: "M10A.ds" takes "M10A.dll" along.
      const size_t dot = ds.rfind(u'.');
      DeleteFileW((ds.substr(0, dot) + u".dll").c_str());
    }
  }
}
