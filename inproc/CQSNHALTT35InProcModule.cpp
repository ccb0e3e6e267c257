/*
 * Describes the server's registry entries as scripts and hands them, with the class entry, to a
 * DllModule that serves class objects and registers. The scripts contain %NAME% placeholders,
 * which are filled from one replacement table. MODULE starts empty in that table, so registering,
 * unregistering and installing each set it from the loaded library's path first. One shared object
 * holds the table and the per-user switch, so a change made by one call is seen by the next.
 */
#include "CQSNHALTT35InProcModule.h"

#include "CQSNHALTT35InProc.h"
#include "platform/loader.h"

using namespace platform;

namespace {

// Counts characters with the terminating zero, so the longest path accepted has 259.
constexpr DWORD kMaxModulePath = 260;

// An empty value name stands for the key's default value.
RegistrarValue Default(std::u16string data) { return {u"", REG_SZ, std::move(data)}; }
RegistrarValue Named(std::u16string name, std::u16string data) { return {std::move(name), REG_SZ, std::move(data)}; }

// Takes the mode last so that ordinary keys can leave it out; the struct itself has it second,
// hence the reordering below.
RegistrarKey Key(std::u16string name, std::vector<RegistrarValue> values = {}, std::vector<RegistrarKey> subkeys = {},
                 RegistrarKeyMode mode = RegistrarKeyMode::kNormal) {
  return {std::move(name), mode, std::move(values), std::move(subkeys)};
}

std::u16string GuidText(const GUID& guid) {
  // A GUID as text has 38 characters with its braces, 39 with the zero, so it fits.
  char16_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Each name here must match a %NAME% used in the scripts. MODULE is only a placeholder until
// UpdateModuleReplacement runs.
RegistrarReplacements ModuleReplacements() {
  return {{u"APPID", GuidText(APPID_QSNHALTT35InProc)},
          {u"HAL_CLSID", GuidText(CLSID_QSNHALTT35InProc)},
          {u"QSN_MODULE_CATEGORY_ID", GuidText(outside::CATID_QSNModule)},
          {u"PD_INPROC_NAME", u"TT35IP"},
          {u"SHORT_NAME", u"TT35"},
          {u"TLB_ID", GuidText(LIBID_QSNHALTT35InProcLib)},
          {u"MODULE", u""}};
}

}  // namespace

// The AppID key is shared with other servers, so kNoRemove keeps it when this server unregisters;
// only the two subkeys are its own.
RegistrarScript CQSNHALTT35InProcModule::AppIdScript() {
  return {HKEY_CLASSES_ROOT,
          {Key(u"AppID", {},
               {Key(u"%APPID%", {Default(u"%PD_INPROC_NAME%")}),
                Key(u"%PD_INPROC_NAME%.DLL", {Named(u"AppID", u"%APPID%")})},
               RegistrarKeyMode::kNoRemove)}};
}

// With SHORT_NAME TT35 the versioned name becomes QSNHALTT35InProc.QSNHALTT35InProc.1. The ProgID
// keys and the CLSID key point at each other, so the names must change together. kForceRemove
// clears this class's own key before writing, while the shared CLSID parent stays.
RegistrarScript CQSNHALTT35InProcModule::ClassScript() {
  const std::u16string progId = u"QSNHAL%SHORT_NAME%InProc.QSNHAL%SHORT_NAME%InProc";
  const std::u16string progIdVersion = progId + u".1";
  const std::u16string className = u"QSNHAL%SHORT_NAME%InProc Class";
  return {HKEY_CLASSES_ROOT,
          {Key(progIdVersion, {Default(className)}, {Key(u"CLSID", {Default(u"%HAL_CLSID%")})}),
           Key(progId, {Default(className)},
               {Key(u"CLSID", {Default(u"%HAL_CLSID%")}), Key(u"CurVer", {Default(progIdVersion)})}),
           Key(u"CLSID", {},
               {Key(u"%HAL_CLSID%", {Default(className)},
                    {Key(u"ProgID", {Default(progIdVersion)}),
                     Key(u"VersionIndependentProgID", {Default(progId)}),
                     Key(u"Programmable", {}, {}, RegistrarKeyMode::kForceRemove),
                     Key(u"InprocServer32", {Default(u"%MODULE%"), Named(u"ThreadingModel", u"Both")}),
                     Key(u"TypeLib", {Default(u"%TLB_ID%")}),
                     Key(u"Implemented Categories", {}, {Key(u"%QSN_MODULE_CATEGORY_ID%")})},
                    RegistrarKeyMode::kForceRemove)},
               RegistrarKeyMode::kNoRemove)}};
}

// TLB_ID is also what the class's TypeLib key names, so both scripts must use the same
// replacement.
RegistrarScript CQSNHALTT35InProcModule::TypeLibraryScript() {
  return {HKEY_CLASSES_ROOT,
          {Key(u"TypeLib", {},
               {Key(u"%TLB_ID%", {},
                    {Key(u"1.0", {Default(u"QSNHALTT35InProc 1.0 Type Library")},
                         {Key(u"0", {}, {Key(u"win64", {Default(u"%MODULE%")})}), Key(u"FLAGS", {Default(u"0")})})})},
               RegistrarKeyMode::kNoRemove)}};
}

// The scripts are static functions, so they can be called here before the object is complete.
CQSNHALTT35InProcModule::CQSNHALTT35InProcModule()
    : m_module({atl::ClassEntry{CLSID_QSNHALTT35InProc, &atl::ClassObjectOf<CQSNHALTT35InProc>, ClassScript(), {}, {}}},
               AppIdScript(), ModuleReplacements(), {TypeLibraryScript()}) {}

HRESULT CQSNHALTT35InProcModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
  return m_module.GetClassObject(clsid, iid, object);
}

HRESULT CQSNHALTT35InProcModule::CanUnloadNow() { return atl::DllModule::CanUnloadNow(); }

void CQSNHALTT35InProcModule::UpdateModuleReplacement() {
  char16_t path[kMaxModulePath] = {};
  DWORD length = 0;
  // If no library of this name is loaded, length stays 0 and MODULE becomes empty. A path that
  // does not fit is reported with the full buffer size, which the check below catches.
  if (HMODULE module = GetModuleHandleW(u"TT35IP.dll")) length = GetModuleFileNameW(module, path, kMaxModulePath);
  // A cut path names another file: no path rather than a wrong one.
  if (length >= kMaxModulePath) length = 0;
  m_module.SetReplacement(u"MODULE", std::u16string(path, length));
}

HRESULT CQSNHALTT35InProcModule::RegisterServer() {
  UpdateModuleReplacement();
  return m_module.RegisterServer();
}

HRESULT CQSNHALTT35InProcModule::UnregisterServer() {
  UpdateModuleReplacement();
  return m_module.UnregisterServer();
}

HRESULT CQSNHALTT35InProcModule::Install(BOOL install, LPCWSTR commandLine) {
  UpdateModuleReplacement();
  // The per-user switch holds for this call only, so a later DllRegisterServer of the process still
  // registers machine-wide.
  const bool perUser = m_module.PerUser();
  HRESULT hr = m_module.Install(install, commandLine);
  m_module.SetPerUser(perUser);
  return hr;
}

CQSNHALTT35InProcModule& InProcModule() {
  // Built once, on the first call, which the library's entry function makes at load.
  static CQSNHALTT35InProcModule module;
  return module;
}
