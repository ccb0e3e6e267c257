// The registrar and the in-process module frame: scripts with replacements, ForceRemove and
// NoRemove, per-user registration, categories, DllInstall's switch and DllCanUnloadNow.
#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"
#include "tt35sdk/IQSNHAL.h"

namespace platform {
namespace {

using atl::ClassEntry;

// Applies registrar scripts to a temporary registry and checks the keys and values they leave,
// first directly and then through a DllModule built from the same class script. The script's
// placeholders are filled from two tables, the class's own and the module's. Registering and
// removing take the same script and tables, so removal can work out the same key names again. The
// last test turns to the module's class factory and needs every object made by earlier tests to be
// released, because the lock count is shared by the process.
const CLSID kClass = MakeGuid("{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}");
const GUID kCategory = MakeGuid("{8457C2BA-C251-4067-96A9-020BBA31B91B}");

// Each key lists its name, mode, values and subkeys. Placeholders may stand in key names as well
// as in data, and a doubled percent gives one: "Obj %SHORT_NAME% 100%%" becomes "Obj TT35 100%".
// Numbers and bytes are given as text too, so "0x10" is stored as 16 and "00ff10" as the three
// bytes 00 ff 10.
RegistrarScript ClassScript() {
  using M = RegistrarKeyMode;
  return {HKEY_CLASSES_ROOT,
          {{u"Test%SHORT_NAME%.Obj.1", M::kNormal, {{u"", REG_SZ, u"Obj %SHORT_NAME% 100%%"}},
            {{u"CLSID", M::kNormal, {{u"", REG_SZ, u"%HAL_CLSID%"}}, {}}}},
           {u"CLSID", M::kNoRemove, {},
            {{u"%HAL_CLSID%", M::kForceRemove, {{u"", REG_SZ, u"Obj"}, {u"AppID", REG_SZ, u"%APPID%"},
                                                 {u"Flags", REG_DWORD, u"0x10"}, {u"Blob", REG_BINARY, u"00ff10"}},
              {{u"InprocServer32", M::kNormal, {{u"", REG_SZ, u"%MODULE%"}, {u"ThreadingModel", REG_SZ, u"Both"}}, {}}}}}}}};
}

// These names are spelled in another case than in the script, and Module is also in the module's
// table with a different path, so one registration tests both the lookup and which table comes
// first.
RegistrarReplacements ClassReplacements() {
  return {{u"hal_clsid", u"{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}"}, {u"Module", u"C:\\class.dll"}};
}

// APPID and SHORT_NAME are found only here, so ClassScript cannot be resolved from the class's
// table alone.
RegistrarReplacements ModuleReplacements() {
  return {{u"APPID", u"{31704304-81A8-461A-9695-91A6B112FDEF}"}, {u"SHORT_NAME", u"TT35"}, {u"MODULE", u"C:\\module.dll"}};
}

class Registrar : public ::testing::Test {
 protected:
  std::string Dump(std::u16string_view key) { return test::DumpRegistry(key); }
  // A new fixture object is made for each test, so no test sees keys registered by another.
  test::TempRoot root_;
};

TEST_F(Registrar, RegistersWithReplacementsAndRemovesOnlyItsOwn) {
  const std::u16string clsidKey = u"HKLM\\Software\\Classes\\CLSID\\{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}";
  // Left-overs of an older registration under the class key; a foreign class beside it.
  ASSERT_EQ(test::SeedRegistry({test::SeedSz(clsidKey + u"\\Stale", u"", u"old"),
                                test::SeedSz(u"HKLM\\Software\\Classes\\CLSID\\{Other}", u"", u"keep")}),
            ERROR_SUCCESS);
  // The second argument chooses the direction: true registers, false removes.
  ASSERT_EQ(ApplyRegistrarScript(ClassScript(), true, ClassReplacements(), ModuleReplacements(), false), S_OK);

  RegKey key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, u"CLSID\\{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}", KEY_READ), ERROR_SUCCESS);
  std::u16string text;
  DWORD flags = 0;
  EXPECT_EQ(key.QueryString(u"AppID", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"{31704304-81A8-461A-9695-91A6B112FDEF}");
  EXPECT_EQ(key.QueryDword(u"Flags", &flags), ERROR_SUCCESS);
  EXPECT_EQ(flags, 0x10u);
  std::vector<BYTE> blob;
  EXPECT_EQ(key.QueryBinary(u"Blob", &blob), ERROR_SUCCESS);
  EXPECT_EQ(blob, (std::vector<BYTE>{0x00, 0xff, 0x10}));
  RegKey stale;
  EXPECT_EQ(stale.Open(key.get(), u"Stale", KEY_READ), ERROR_FILE_NOT_FOUND);  // ForceRemove
  RegKey inproc;
  ASSERT_EQ(inproc.Open(key.get(), u"InprocServer32", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(inproc.QueryString(u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"C:\\class.dll");  // the class's replacement wins, names without regard to case
  RegKey prog;
  ASSERT_EQ(prog.Open(HKEY_CLASSES_ROOT, u"TestTT35.Obj.1", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(prog.QueryString(u"", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Obj TT35 100%");
  // The test keeps no handles on the keys that un-registration deletes below; key and prog are
  // opened again afterwards.
  prog.Close();
  key.Close();
  inproc.Close();

  // A value someone else added keeps its key through un-registration.
  ASSERT_EQ(test::SeedRegistry({test::SeedSz(u"HKLM\\Software\\Classes\\TestTT35.Obj.1", u"Foreign", u"x")}),
            ERROR_SUCCESS);
  ASSERT_EQ(ApplyRegistrarScript(ClassScript(), false, ClassReplacements(), ModuleReplacements(), false), S_OK);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"CLSID\\{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}", KEY_READ),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"CLSID\\{Other}", KEY_READ), ERROR_SUCCESS);  // NoRemove parent
  ASSERT_EQ(prog.Open(HKEY_CLASSES_ROOT, u"TestTT35.Obj.1", KEY_READ), ERROR_SUCCESS);
  // Only the default value written by the script is gone; the foreign one, checked next, is why
  // the key itself is still there.
  EXPECT_EQ(prog.QueryString(u"", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(prog.QueryString(u"Foreign", &text), ERROR_SUCCESS);
  RegKey sub;
  // The script's subkey holds nothing foreign, so it is removed even though its parent stays.
  EXPECT_EQ(sub.Open(prog.get(), u"CLSID", KEY_READ), ERROR_FILE_NOT_FOUND);
  // Removing again finds nothing to do.
  EXPECT_EQ(ApplyRegistrarScript(ClassScript(), false, ClassReplacements(), ModuleReplacements(), false), S_OK);
}

// Each script has a good key before the bad one. If keys were written while texts are still being
// resolved, First would exist after the failure, so its absence shows that the whole script is
// checked beforehand.
TEST_F(Registrar, BadTextsFailBeforeAnythingIsWritten) {
  // The limits are exact where there is one: 4294967296 is one more than a DWORD can hold, and
  // "abc" leaves half a byte over.
  const struct {
    const char* name;
    RegistrarValue value;
  } cases[] = {
      {"unknown replacement", {u"", REG_SZ, u"%NOPE%"}},
      {"lone percent", {u"", REG_SZ, u"50%"}},
      {"dword not a number", {u"D", REG_DWORD, u"12a"}},
      {"dword too large", {u"D", REG_DWORD, u"4294967296"}},
      {"binary odd length", {u"B", REG_BINARY, u"abc"}},
      {"unsupported type", {u"M", REG_MULTI_SZ, u"x"}},
  };
  for (const auto& c : cases) {
    RegistrarScript script{HKEY_CLASSES_ROOT, {{u"First", RegistrarKeyMode::kNormal, {}, {}},
                                               {u"Second", RegistrarKeyMode::kNormal, {c.value}, {}}}};
    EXPECT_EQ(ApplyRegistrarScript(script, true, {}, ModuleReplacements(), false), E_INVALIDARG) << c.name;
    RegKey key;
    EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"First", KEY_READ), ERROR_FILE_NOT_FOUND) << c.name;
  }
}

// The methods only answer S_OK, since the tests create, aggregate and release the object but never
// call it.
class ModuleObject final : public atl::ComObject<ModuleObject, atl::DispatchImpl<IQSNHAL>> {
 public:
  // Needed for the CreateInstance call below that passes an outer unknown and expects success.
  static constexpr bool kAggregatable = true;
  HRESULT STDMETHODCALLTYPE LockScanner(LONG, LONG*, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnlockScanner(LONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Read(BSTR, BSTR, LONG) override { return S_OK; }
};

// The module gets a script of its own for the AppID keys besides the class entry, and Install
// applies both. The category is given in the entry rather than in a script and ends up below the
// class key, under Implemented Categories.
atl::DllModule MakeModule() {
  RegistrarScript appId{HKEY_CLASSES_ROOT,
                        {{u"AppID", RegistrarKeyMode::kNoRemove, {},
                          {{u"%APPID%", RegistrarKeyMode::kNormal, {{u"", REG_SZ, u"TT35IP"}}, {}},
                           {u"TT35IP.DLL", RegistrarKeyMode::kNormal, {{u"AppID", REG_SZ, u"%APPID%"}}, {}}}}}};
  ClassEntry entry{kClass, &atl::ClassObjectOf<ModuleObject>, ClassScript(), ClassReplacements(), {kCategory}};
  return atl::DllModule({entry}, appId, ModuleReplacements());
}

TEST_F(Registrar, DllInstallSwitchesToPerUserOnlyForUser) {
  // "users" and "use" show that the whole word must match, not just its beginning; a null command
  // line means a machine-wide install.
  const struct {
    const char16_t* commandLine;
    bool perUser;
  } cases[] = {{u"user", true}, {u"USER", true}, {u"users", false}, {u"use", false}, {nullptr, false}};
  for (const auto& c : cases) {
    test::TempRoot fresh;  // HKCR writes go where a key exists already: each case starts empty
    // A new module for each case keeps the per-user choice of one from reaching the next.
    atl::DllModule module = MakeModule();
    ASSERT_EQ(module.Install(TRUE, c.commandLine), S_OK);
    EXPECT_EQ(module.PerUser(), c.perUser);
    RegKey user, machine;
    bool inUser = user.Open(HKEY_CURRENT_USER, u"Software\\Classes\\AppID\\TT35IP.DLL", KEY_READ) == ERROR_SUCCESS;
    bool inMachine =
        machine.Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\AppID\\TT35IP.DLL", KEY_READ) == ERROR_SUCCESS;
    EXPECT_EQ(inUser, c.perUser);
    EXPECT_EQ(inMachine, !c.perUser);
    RegKey category;
    // The category must land in the same hive as the rest of the registration.
    EXPECT_EQ(category.Open(c.perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                            u"Software\\Classes\\CLSID\\{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}\\Implemented "
                            u"Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}",
                            KEY_READ),
              ERROR_SUCCESS);
    user.Close();
    machine.Close();
    category.Close();
    // Removal gets the command line of the install, so that it works on the hive that was written.
    ASSERT_EQ(module.Install(FALSE, c.commandLine), S_OK);
    EXPECT_NE(user.Open(HKEY_CURRENT_USER, u"Software\\Classes\\AppID\\TT35IP.DLL", KEY_READ), ERROR_SUCCESS);
    EXPECT_NE(machine.Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\AppID\\TT35IP.DLL", KEY_READ), ERROR_SUCCESS);
    // The classes root shows both hives, so this one check serves the per-user and the machine
    // cases.
    EXPECT_EQ(machine.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_READ), ERROR_SUCCESS);  // NoRemove
  }
}

TEST_F(Registrar, ModuleServesItsClassesAndIsLockedWhileObjectsLive) {
  atl::DllModule module = MakeModule();
  ComPtr<IClassFactory> factory;
  void* p = nullptr;
  // A well-formed id that no class entry has.
  EXPECT_EQ(module.GetClassObject(kCategory, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(module.GetClassObject(kClass, IID_IClassFactory, factory.PpvArg()), S_OK);
  // The factory is already held here, so a count of 0 also shows that holding a factory does not
  // by itself keep the module loaded; LockServer is the way to do that.
  LONG before = atl::ModuleLock::Count();
  ASSERT_EQ(before, 0) << "objects of other tests still live";
  EXPECT_EQ(atl::DllModule::CanUnloadNow(), S_OK);

  // Aggregation: the outer unknown reaches the factory; only IUnknown may be asked then.
  ComPtr<IQSNHAL> plain;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQSNHAL, plain.PpvArg()), S_OK);
  EXPECT_EQ(atl::DllModule::CanUnloadNow(), S_FALSE);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.PpvArg()), S_OK);
  ComPtr<IUnknown> inner;
  // An aggregated object must hand its outer its own IUnknown first, so asking for another
  // interface at creation is refused.
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IQSNHAL, inner.PpvArg()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, inner.PpvArg()), S_OK);
  // By the COM rules the inner object holds no reference on its outer, so the inner one is
  // released while the outer still lives.
  inner.Reset();
  outer.Reset();
  plain.Reset();
  EXPECT_EQ(atl::DllModule::CanUnloadNow(), S_OK);
  // With no object left, the server lock alone must keep the module from being unloaded.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(atl::DllModule::CanUnloadNow(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(atl::DllModule::CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace platform
