// System pseudo-modules: the system libraries whose functions the Parts bind by name at run time.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "loader_internal.h"
#include "platform/system.h"
#include "platform/test/loader.h"
#include "platform/text.h"
#include "platform/version.h"

namespace platform {
namespace {

// The handles are addresses of this table's entries, so they cannot collide with an ELF file's.
struct PseudoModule {
  // Matched without regard to case, but PseudoModuleName returns it in exactly this spelling.
  const char16_t* name;
  // `std::less<>` allows lookup by string_view without building a std::string.
  std::map<std::string, FARPROC, std::less<>> exports;
  // Hidden names are kept apart from `exports`, so showing one again needs no new registration.
  std::set<std::string, std::less<>> missingExports;
  bool missing = false;
};

struct PseudoTable {
  // Guards the flags and export maps of the entries, which can change after the table is built.
  std::mutex lock;
  std::vector<PseudoModule> modules;
};

// Erases the function's type so that different signatures fit one map; a caller must cast back to
// the real signature before calling.
template <typename Fn>
FARPROC Export(Fn* fn) {
  return reinterpret_cast<FARPROC>(fn);
}

PseudoTable& Table() {
  static PseudoTable* table = [] {
    auto* t = new PseudoTable;  // never destroyed: used by other libraries' exit handlers
    t->modules.reserve(8);      // entries never move: their addresses are the handles
    for (const char16_t* n : {u"kernel32.dll", u"user32.dll", u"ADVAPI32.DLL", u"Version.dll", u"Wtsapi32.dll"})
      t->modules.push_back(PseudoModule{n, {}, {}, false});
    // The indexes here and below follow the order of the name list above, so reordering that list
    // would give exports to the wrong module.
    auto& kernel = t->modules[0].exports;
    kernel["GetSystemWow64DirectoryW"] = Export(&GetSystemWow64DirectoryW);
    kernel["WTSGetActiveConsoleSessionId"] = Export(&WTSGetActiveConsoleSessionId);
    auto& version = t->modules[3].exports;
    version["GetFileVersionInfoSizeW"] = Export(&GetFileVersionInfoSizeW);
    version["GetFileVersionInfoW"] = Export(&GetFileVersionInfoW);
    version["VerQueryValueW"] = Export(&VerQueryValueW);
    auto& wts = t->modules[4].exports;
    wts["WTSQuerySessionInformationW"] = Export(&WTSQuerySessionInformationW);
    wts["WTSFreeMemory"] = Export(&WTSFreeMemory);
    return t;
  }();
  return *table;
}

// Finds modules marked missing too; callers that care must check the flag. Table lock held.
PseudoModule* FindLocked(PseudoTable& t, std::u16string_view name) {
  for (auto& m : t.modules)
    if (EqualsNoCase(m.name, name)) return &m;
  return nullptr;
}

// Compares addresses and never dereferences the handle, so the base of an ELF file can be passed
// and simply finds nothing. Table lock held.
PseudoModule* FromHandle(PseudoTable& t, HMODULE module) {
  for (auto& m : t.modules)
    if (reinterpret_cast<HMODULE>(&m) == module) return &m;
  return nullptr;
}

}  // namespace

namespace loader {

HMODULE FindPseudoModule(std::u16string_view fileName) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  PseudoModule* m = FindLocked(t, fileName);
  return m && !m->missing ? reinterpret_cast<HMODULE>(m) : nullptr;
}

// Stays true for a module marked missing, which lets LoadLibraryW fail at once instead of
// searching the disk for a file of that name.
bool IsPseudoModuleName(std::u16string_view fileName) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return FindLocked(t, fileName) != nullptr;
}

// Ignores the missing flag, so a handle obtained before the module was hidden is still recognised,
// for example by FreeLibrary.
bool IsPseudoModule(HMODULE module) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return FromHandle(t, module) != nullptr;
}

// Unknown handle, missing module, hidden export and unknown name all give null. Unlike module
// names, export names are case-sensitive.
FARPROC PseudoModuleExport(HMODULE module, std::string_view name) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  PseudoModule* m = FromHandle(t, module);
  if (!m || m->missing || m->missingExports.count(name)) return nullptr;
  auto it = m->exports.find(name);
  return it == m->exports.end() ? nullptr : it->second;
}

std::u16string PseudoModuleName(HMODULE module) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  PseudoModule* m = FromHandle(t, module);
  return m ? std::u16string(m->name) : std::u16string();
}

}  // namespace loader

namespace detail {

// Adds the export or replaces the one of that name; an unknown module is ignored. A hidden name
// stays hidden after registration.
void RegisterSystemExport(std::u16string_view module, const char* name, FARPROC function) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (PseudoModule* m = FindLocked(t, module)) m->exports[name] = function;
}

}  // namespace detail

namespace test {

void SetSystemModuleMissing(std::u16string_view module, bool missing) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (PseudoModule* m = FindLocked(t, module)) m->missing = missing;
}

// The name need not be exported yet: hiding it first also covers a later registration.
void SetSystemExportMissing(std::u16string_view module, std::string_view function, bool missing) {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  PseudoModule* m = FindLocked(t, module);
  if (!m) return;
  if (missing)
    m->missingExports.emplace(function);
  else if (auto it = m->missingExports.find(function); it != m->missingExports.end())
    m->missingExports.erase(it);
}

// Only the missing marks are undone; exports added through RegisterSystemExport stay.
void ResetSystemModules() {
  PseudoTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto& m : t.modules) {
    m.missing = false;
    m.missingExports.clear();
  }
}

}  // namespace test
}  // namespace platform
