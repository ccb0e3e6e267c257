// The loader: LoadLibraryW, FreeLibrary, GetProcAddress, module handles and names, and the entry-point
// emulation.
//
// A module handle is the load address of the ELF file (dladdr's base). Records of the module table
// hold what the loader adds to glibc's view: the load count of LoadLibraryW, its dlopen reference and
// the library's entry point. Records are never freed: detach thunks registered with __cxa_atexit may
// still point at them during process exit.

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "loader_internal.h"
#include "platform/env.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/test/loader.h"
#include "platform/text.h"

extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dsoHandle);

namespace platform {
namespace {

struct ModuleRecord {
  HMODULE base = nullptr;
  std::string hostPath;
  void* dlHandle = nullptr;  // the reference LoadLibraryW holds
  int loadCount = 0;
  bool loadedByLoader = false;  // its constructors ran inside LoadLibraryW
  DllMainProc entry = nullptr;
  void* dsoHandle = nullptr;
  bool attached = false;
  bool detached = false;
};

struct ModuleTable {
  std::mutex lock;
  std::map<HMODULE, ModuleRecord*> records;
  std::vector<std::unique_ptr<ModuleRecord>> allRecords;  // every record made, unloaded ones too
  std::recursive_mutex loadLock;  // one LoadLibraryW (dlopen and attach) at a time, as Windows
};

ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;  // never destroyed: used from exit handlers
  return *table;
}

// The loads in progress on this thread: entry points registered during their dlopen wait here until
// dlopen has returned, so attach runs after every constructor of the library and its dependencies.
struct LoadContext {
  std::vector<ModuleRecord*> pending;
  LoadContext* outer = nullptr;
};
thread_local LoadContext* t_load = nullptr;

HMODULE BaseOf(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

// The host file of a loaded module, or empty when no loaded ELF file starts at `base`.
std::string LoadedPathOf(HMODULE base) {
  Dl_info info{};
  if (!base || dladdr(base, &info) == 0 || info.dli_fbase != base) return {};
  if (base == loader::ExecutableModule()) return loader::ExecutableHostPath();
  return info.dli_fname ? std::string(info.dli_fname) : std::string();
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat st{};
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasSeparator(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

std::u16string WindowsFormOfHost(const std::string& hostPath) {
  return HostPathToWindows(hostPath);
}

// Every loaded ELF file as (base, host path).
std::vector<std::pair<HMODULE, std::string>> LoadedFiles() {
  std::vector<std::pair<HMODULE, std::string>> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* out = static_cast<std::vector<std::pair<HMODULE, std::string>>*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          const void* first = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          HMODULE base = BaseOf(first);
          if (base) out->emplace_back(base, info->dlpi_name ? info->dlpi_name : "");
          break;
        }
        return 0;
      },
      &files);
  for (auto& f : files)
    if (f.first == loader::ExecutableModule()) f.second = loader::ExecutableHostPath();
  return files;
}

// A loaded module whose file name (or full Windows path, when `name` has a folder) matches.
HMODULE FindLoadedByName(std::u16string_view name) {
  bool full = HasSeparator(name);
  std::u16string wanted;
  DWORD err = 0;
  if (full && !GetFullWindowsPath(name, &wanted, &err)) return nullptr;
  for (const auto& [base, host] : LoadedFiles()) {
    if (host.empty()) continue;
    std::u16string windows = WindowsFormOfHost(host);
    if (full ? EqualsNoCase(windows, wanted) : EqualsNoCase(loader::FileNamePart(windows), name)) return base;
  }
  return nullptr;
}

// The record of a loaded module, made when missing; a stale record (its file unloaded, another file
// at its address) is replaced. Table lock held.
ModuleRecord* RecordLocked(ModuleTable& t, HMODULE base, const std::string& hostPath) {
  auto it = t.records.find(base);
  if (it != t.records.end() && !it->second->detached && it->second->hostPath == hostPath) return it->second;
  t.allRecords.push_back(std::make_unique<ModuleRecord>());
  ModuleRecord* r = t.allRecords.back().get();
  r->base = base;
  r->hostPath = hostPath;
  t.records[base] = r;
  return r;
}

void DetachThunk(void* arg) {
  auto* r = static_cast<ModuleRecord*>(arg);
  ModuleTable& t = Table();
  DllMainProc entry;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (r->detached || !r->attached) return;
    r->detached = true;
    entry = r->entry;
  }
  entry(r->base, DLL_PROCESS_DETACH, nullptr);
}

// Sends attach; on success the detach is tied to the library's destructors: the thunk registered now,
// after the static constructors registered theirs, runs before them at dlclose and at exit.
bool Attach(ModuleRecord* r) {
  if (!r->entry(r->base, DLL_PROCESS_ATTACH, nullptr)) {
    r->entry(r->base, DLL_PROCESS_DETACH, nullptr);
    std::lock_guard<std::mutex> guard(Table().lock);
    r->detached = true;
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    r->attached = true;
  }
  __cxa_atexit(&DetachThunk, r, r->dsoHandle);
  return true;
}

HMODULE BaseOfDlHandle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return BaseOf(map->l_ld);
}

// Adds one load of an already loaded module (found by name).
HMODULE AddLoad(HMODULE base) {
  std::string host = LoadedPathOf(base);
  if (host.empty()) return nullptr;
  ModuleTable& t = Table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    ModuleRecord* r = RecordLocked(t, base, host);
    if (r->dlHandle) {
      ++r->loadCount;
      return base;
    }
  }
  // Loaded by someone else: hold a reference of our own from now on.
  void* handle = base == loader::ExecutableModule() ? dlopen(nullptr, RTLD_NOW) : dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> guard(t.lock);
  ModuleRecord* r = RecordLocked(t, base, host);
  if (r->dlHandle) {
    ++r->loadCount;
    dlclose(handle);  // only drops a count: the module stays loaded
  } else {
    r->dlHandle = handle;
    r->loadCount = 1;
  }
  return base;
}

HMODULE LoadFile(const std::string& host) {
  ModuleTable& t = Table();
  std::lock_guard<std::recursive_mutex> loading(t.loadLock);
  LoadContext context;
  context.outer = t_load;
  t_load = &context;
  void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  t_load = context.outer;
  if (!handle) return nullptr;
  HMODULE base = BaseOfDlHandle(handle);
  if (!base) {
    dlclose(handle);
    return nullptr;
  }
  ModuleRecord* target;
  bool extraReference = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    target = RecordLocked(t, base, LoadedPathOf(base));
    if (target->dlHandle) {
      extraReference = true;
    } else {
      target->dlHandle = handle;
    }
    ++target->loadCount;
    for (ModuleRecord* r : context.pending) r->loadedByLoader = true;
  }
  if (extraReference) dlclose(handle);

  bool failed = false;
  for (ModuleRecord* r : context.pending)
    if (!Attach(r)) failed = true;
  if (failed) {
    void* release = nullptr;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      if (--target->loadCount == 0) {
        release = target->dlHandle;
        target->dlHandle = nullptr;
        target->detached = true;
        t.records.erase(base);
      }
    }
    if (release) dlclose(release);
    return nullptr;
  }
  return base;
}

struct ExecutableInfo {
  std::string hostPath;
};

std::string NormalizeHostPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The path the process was started by: argv[0] made absolute against the start folder, links kept.
std::string StartedPath() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  if (!argv0.empty() && argv0.find('/') == std::string::npos) {
    // Found through PATH by the shell.
    const char* pathVar = getenv("PATH");
    std::string dirs = pathVar ? pathVar : "";
    size_t i = 0;
    while (i <= dirs.size()) {
      size_t j = dirs.find(':', i);
      if (j == std::string::npos) j = dirs.size();
      std::string dir = j > i ? dirs.substr(i, j - i) : std::string(1, '.');
      std::string candidate = dir + "/" + argv0;
      if (access(candidate.c_str(), X_OK) == 0 && IsRegularFile(candidate)) {
        argv0 = candidate;
        break;
      }
      i = j + 1;
    }
  }
  if (argv0.empty() || argv0.find('/') == std::string::npos) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  if (argv0[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) argv0 = std::string(cwd) + "/" + argv0;
  }
  return NormalizeHostPath(argv0);
}

// Taken while the library loads, before the program can change its current directory.
const ExecutableInfo& Executable() {
  static const ExecutableInfo* info = new ExecutableInfo{StartedPath()};
  return *info;
}
[[maybe_unused]] const ExecutableInfo& g_executableAtLoad = Executable();

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

namespace loader {

HMODULE ExecutableModule() {
  static HMODULE exe = BaseOf(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
  return exe;
}

const std::string& ExecutableHostPath() { return Executable().hostPath; }

std::u16string_view FileNamePart(std::u16string_view path) {
  size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

bool ResolveLibraryFile(std::u16string_view name, std::string* hostPath) {
  DWORD err = 0;
  if (name.empty()) return false;
  if (HasSeparator(name)) return MapWindowsPath(name, hostPath, &err) && IsRegularFile(*hostPath);

  if (HMODULE loaded = FindLoadedByName(name)) {
    *hostPath = LoadedPathOf(loaded);
    if (!hostPath->empty()) return true;
  }
  std::vector<std::u16string> folders;
  std::u16string exe = WindowsFormOfHost(ExecutableHostPath());
  folders.push_back(exe.substr(0, exe.size() - FileNamePart(exe).size()));
  WCHAR windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    folders.push_back(std::u16string(windows, n) + u"\\System32");
    folders.emplace_back(windows, n);
  }
  DWORD size = GetEnvironmentVariableW(u"Path", nullptr, 0);
  if (size > 0) {
    std::u16string path(size, u'\0');
    DWORD got = GetEnvironmentVariableW(u"Path", path.data(), size);
    path.resize(got < size ? got : 0);
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find(u';', i);
      if (j == std::u16string::npos) j = path.size();
      std::u16string folder = path.substr(i, j - i);
      if (folder.size() >= 2 && folder.front() == u'"' && folder.back() == u'"') folder = folder.substr(1, folder.size() - 2);
      if (!folder.empty()) folders.push_back(folder);
      i = j + 1;
    }
  }
  for (auto& folder : folders) {
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    if (folder.empty()) continue;
    std::string host;
    if (MapWindowsPath(folder + u"\\" + std::u16string(name), &host, &err) && IsRegularFile(host)) {
      *hostPath = host;
      return true;
    }
  }
  return false;
}

}  // namespace loader

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view name(lpLibFileName);
  DWORD err = 0;
  if (detail::ShouldFail("LoadLibraryW", name, &err)) {
    SetLastError(err);
    return nullptr;
  }
  if (!HasSeparator(name)) {
    if (HMODULE pseudo = loader::FindPseudoModule(name)) return pseudo;
    if (loader::IsPseudoModuleName(name)) {  // made missing by a test
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (HMODULE loaded = FindLoadedByName(name)) {
      if (HMODULE m = AddLoad(loaded)) return m;
    }
  }
  std::string host;
  if (loader::ResolveLibraryFile(name, &host)) {
    if (HMODULE m = LoadFile(host)) return m;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule) return Fail(ERROR_INVALID_HANDLE);
  if (loader::IsPseudoModule(hLibModule)) return TRUE;
  ModuleTable& t = Table();
  void* release = nullptr;
  ModuleRecord* detach = nullptr;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.records.find(hLibModule);
    if (it == t.records.end() || it->second->loadCount <= 0) return Fail(ERROR_INVALID_HANDLE);
    ModuleRecord* r = it->second;
    if (--r->loadCount > 0) return TRUE;
    release = r->dlHandle;
    r->dlHandle = nullptr;
    // The loader sends detach itself, outside glibc's loader lock, so an entry point that waits for a
    // thread which loads or frees libraries cannot deadlock in dlclose.
    if (r->loadedByLoader && r->attached && !r->detached) {
      r->detached = true;
      detach = r;
    }
    if (r->loadedByLoader) t.records.erase(it);
  }
  if (detach) detach->entry(detach->base, DLL_PROCESS_DETACH, nullptr);
  if (release) dlclose(release);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) {
    SetLastError(ERROR_INVALID_PARAMETER);  // ordinals are not supported
    return nullptr;
  }
  if (!hModule) hModule = loader::ExecutableModule();
  if (loader::IsPseudoModule(hModule)) {
    FARPROC fn = loader::PseudoModuleExport(hModule, lpProcName);
    if (!fn) SetLastError(ERROR_PROC_NOT_FOUND);
    return fn;
  }
  std::string host = LoadedPathOf(hModule);
  if (host.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = hModule == loader::ExecutableModule() ? dlopen(nullptr, RTLD_NOW)
                                                       : dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, lpProcName);
  dlclose(handle);
  // dlsym also searches the module's dependencies; Windows answers only the module's own exports.
  if (!symbol || BaseOf(symbol) != hModule) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return loader::ExecutableModule();
  std::u16string_view name(lpModuleName);
  if (!HasSeparator(name)) {
    if (HMODULE pseudo = loader::FindPseudoModule(name)) return pseudo;
  }
  if (HMODULE m = FindLoadedByName(name)) return m;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::u16string path;
  if (!hModule) hModule = loader::ExecutableModule();
  if (loader::IsPseudoModule(hModule)) {
    WCHAR windows[MAX_PATH];
    UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    path = std::u16string(windows, n < MAX_PATH ? n : 0) + u"\\System32\\" + loader::PseudoModuleName(hModule);
  } else {
    std::string host = LoadedPathOf(hModule);
    if (host.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = WindowsFormOfHost(host);
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() < nSize) {
    std::memcpy(lpFilename, path.data(), path.size() * sizeof(WCHAR));
    lpFilename[path.size()] = u'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  }
  std::memcpy(lpFilename, path.data(), (nSize - 1) * sizeof(WCHAR));
  lpFilename[nSize - 1] = u'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

namespace detail {

HMODULE ModuleFromAddress(const void* address) { return BaseOf(address); }

void DllEntryReady(void* dsoHandle, DllMainProc entry) {
  HMODULE base = BaseOf(reinterpret_cast<const void*>(entry));
  if (!base || !entry) return;
  ModuleRecord* r;
  {
    ModuleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    r = RecordLocked(t, base, LoadedPathOf(base));
    r->entry = entry;
    r->dsoHandle = dsoHandle;
  }
  if (t_load) {
    t_load->pending.push_back(r);  // LoadLibraryW attaches once dlopen has returned
    return;
  }
  // A plain dlopen or a library linked at start: its other constructors ran before this glue.
  Attach(r);
}

}  // namespace detail

namespace test {

int ModuleLoadCount(void* module) {
  ModuleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.records.find(static_cast<HMODULE>(module));
  return it == t.records.end() ? 0 : it->second->loadCount;
}

}  // namespace test
}  // namespace platform
