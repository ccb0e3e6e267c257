// The registry: views, enumeration order, value types and sizes, access, deletion, deleted-key
// handles, case, the user and classes roots, and the test hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/test/registry.h"
#include "platform/test/root.h"

namespace platform {
namespace {

// Runs the registry calls against a temporary machine root and checks error codes, stored bytes
// and enumeration results. The static helpers shorten the raw calls: Create checks its own result,
// while Open, SetDword, SetSz and Query return the error code for the test to judge. Handles are
// plain HKEYs that the tests close themselves, apart from the last test, which uses RegKey. The
// root is new for each test, and a test that changes the user SID, the classes root mapping or the
// fault rules puts them back before it ends.
class RegistryTest : public ::testing::Test {
 protected:
  // The caller owns the returned handle and must close it. A failure is recorded with EXPECT,
  // because ASSERT cannot be used in a function that returns a value, and the test then goes on
  // with a null handle.
  static HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  static LONG Open(HKEY root, const char16_t* path, REGSAM sam, HKEY* k) {
    return RegOpenKeyExW(root, path, 0, sam, k);
  }
  static LONG SetDword(HKEY k, const char16_t* name, DWORD v) {
    return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  // The length is in bytes and leaves out a terminator, so "{1}" is stored as 6 bytes. Tests that
  // compare raw data have to expect no trailing zeros.
  static LONG SetSz(HKEY k, const char16_t* name, std::u16string_view v) {
    return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data()),
                          static_cast<DWORD>(v.size() * 2));
  }
  // The data of a value as raw bytes; empty and the error otherwise.
  static LONG Query(HKEY k, const char16_t* name, DWORD* type, std::string* data) {
    // The first call, without a buffer, learns the size; the second fetches the data into a string
    // of just that size.
    DWORD size = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data->assign(size, '\0');
    return RegQueryValueExW(k, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
  }
  static std::vector<std::u16string> Subkeys(HKEY k) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      // On input this is the room in the buffer with the terminator, on output the length without
      // it, so it has to be set again for each index.
      DWORD chars = 256;
      LONG rc = RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      // Any other error would come back for every index, and the loop would not end.
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, chars);
    }
    return names;
  }
  static std::vector<std::u16string> ValueNames(HKEY k) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      // Room for names of up to 255 characters. A longer one would end the loop with a failed
      // expectation, not with a shortened name.
      WCHAR name[256];
      DWORD chars = 256;
      LONG rc = RegEnumValueW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, chars);
    }
    return names;
  }
  test::TempRoot root_;
};

TEST_F(RegistryTest, SoftwareHasSeparate32And64BitTreesAndOtherKeysAreShared) {
  // Through the 32-bit view this key is really made below SOFTWARE\WOW6432Node.
  HKEY k32 = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\TT35", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  ASSERT_EQ(SetDword(k32, u"DisableButtons", 1), ERROR_SUCCESS);
  RegCloseKey(k32);
  HKEY k64 = Create(HKEY_LOCAL_MACHINE, u"Software\\Zendrel", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  ASSERT_EQ(SetDword(k64, u"DisablePowerOff", 1), ERROR_SUCCESS);
  RegCloseKey(k64);

  HKEY k = nullptr;
  // Without a view flag the 64-bit tree is used. It has a Zendrel key by now, but no TT35 below
  // it.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\TT35", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  // The 32-bit tree can also be reached by its stored path, with no flag.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Zendrel\\TT35", KEY_READ, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);
  HKEY soft32 = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ | KEY_WOW64_32KEY, &soft32), ERROR_SUCCESS);
  // Zendrel is the only name, so the 32-bit view does not list the WOW6432Node key it is kept in.
  EXPECT_EQ(Subkeys(soft32), std::vector<std::u16string>{u"Zendrel"});
  ASSERT_EQ(Open(soft32, u"Zendrel\\TT35", KEY_READ, &k), ERROR_SUCCESS);  // the handle keeps its view
  RegCloseKey(k);
  RegCloseKey(soft32);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel", KEY_READ | KEY_WOW64_32KEY, &k), ERROR_SUCCESS);
  DWORD type;
  std::string data;
  // Zendrel exists here only as the parent of TT35; the value was written to the key of the same
  // name in the 64-bit tree.
  EXPECT_EQ(Query(k, u"DisablePowerOff", &type, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);

  // Outside SOFTWARE the view flag changes nothing.
  HKEY device = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Class\\{X}\\0000",
                       KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  RegCloseKey(device);
  // Made with the 32-bit flag and found with the 64-bit one, so there is just one such key.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Class\\{X}\\0000",
                 KEY_READ | KEY_WOW64_64KEY, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);
  // The two flags contradict each other, and neither is given preference.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &k),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, SubkeysEnumerateByUpperCasedNameAndNamesIgnoreCase) {
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Zendrel\\Unitap 4.0\\Scanner\\EventProfiles");
  for (const char16_t* name : {u"F2", u"F10", u"f3", u"F1", u"_a", u"Zed"}) RegCloseKey(Create(parent, name));
  // Names are compared character by character in upper case, not as numbers: F10 comes before F2
  // because 1 is less than 2, and f3 sorts as F3. The underscore lies after Z but before the small
  // letters, so _a comes last; in lower case it would come first.
  EXPECT_EQ(Subkeys(parent), (std::vector<std::u16string>{u"F1", u"F10", u"F2", u"f3", u"Zed", u"_a"}));

  // Room for two characters and the terminator: F10 at index 1 does not fit, F1 at index 0 just
  // does.
  WCHAR name[3];
  DWORD chars = 3;
  EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The failed call may have changed the count, so the buffer size is given again.
  chars = 3;
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(chars, 2u);
  // Six keys have the indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExW(parent, 6, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // Another case opens the same key; creating it again opens it.
  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\zendrel\\UNITAP 4.0\\scanner\\eventprofiles\\zed",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(SetDword(k, u"Value", 7), ERROR_SUCCESS);
  RegCloseKey(k);
  // Still six: the other spelling added no key beside Zed.
  EXPECT_EQ(Subkeys(parent).size(), 6u);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, ValuesKeepTypeDataAndCreationOrder) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN");
  struct Case {
    const char16_t* name;
    DWORD type;
    std::string data;
  };
  // The lengths are given because the data holds zero bytes, which would otherwise end the string
  // early. The data is deliberately uneven: a string without its terminator, an unnamed value and
  // one with no bytes at all must come back just as they were written.
  const Case cases[] = {
      {u"NoTerminator", REG_SZ, std::string("a\0b\0", 4)},
      {u"Expand", REG_EXPAND_SZ, std::string("%\0w\0%\0\0\0", 8)},
      {u"Blob", REG_BINARY, std::string("\x01\x00\xff", 3)},
      {u"Count", REG_DWORD, std::string("\x05\x00\x00\x00", 4)},
      {u"Multi", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {u"", REG_SZ, std::string("d\0\0\0", 4)},
      {u"Empty", REG_BINARY, std::string()},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(k, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  // Reading starts only after all the writes, so a value damaged by a later write would be
  // noticed.
  for (const Case& c : cases) {
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Query(k, c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // Rewriting keeps the place; names ignore case.
  ASSERT_EQ(SetDword(k, u"NOTERMINATOR", 1), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"NoTerminator", u"Expand", u"Blob", u"Count",
                                                        u"Multi", u"", u"Empty"}));

  // Size query, small buffer, missing value.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"multi", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // Five UTF-16 units of two bytes: a, zero, b, zero and the closing zero.
  EXPECT_EQ(size, 10u);
  BYTE small[4];
  size = sizeof small;
  // Even when the buffer is too small, the needed size and the type are reported, so a caller can
  // allocate and try again.
  EXPECT_EQ(RegQueryValueExW(k, u"Multi", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k, u"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k, u"count"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"Count", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Enumeration reports data sizes the same way.
  WCHAR name[32];
  DWORD chars = 32;
  // Value 0 is NoTerminator, which the rewrite above turned into a 4-byte DWORD, so two bytes are
  // too few and 4 is reported.
  BYTE data[2];
  size = sizeof data;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegSetValueExW(k, u"Qword", 0, 11, data, 8), ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
}

TEST_F(RegistryTest, OpenNeverCreatesAndRightsAreChecked) {
  HKEY k = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Class\\{X}\\0001",
                 KEY_ALL_ACCESS, &k),
            ERROR_FILE_NOT_FOUND);
  // The failed open above must not have made the parents of the missing key either.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet", KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel"));
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel", KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k, u"x", 1), ERROR_ACCESS_DENIED);
  // The value does not exist yet, but the answer is access denied and not file not found: rights
  // are checked before the name is looked up.
  EXPECT_EQ(RegDeleteValueW(k, u"x"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // What counts is the right of the parent handle to create subkeys, not the access asked for the
  // new key.
  EXPECT_EQ(RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  // The opposite case: this handle may write values but not read them, not even their size.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel", KEY_SET_VALUE, &k), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k, u"x", 1), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // A closed handle is recognised and refused when it is closed again.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  // Predefined keys are not opened by the caller, yet closing one is accepted.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeletionAndHandlesOfDeletedKeys) {
  HKEY appid = Create(HKEY_CLASSES_ROOT, u"AppID\\TT35HS.exe");
  RegCloseKey(Create(appid, u"Sub\\Deeper"));
  ASSERT_EQ(SetSz(appid, u"AppID", u"{1}"), ERROR_SUCCESS);
  // The plain delete refuses a key that still has subkeys; values alone would not stop it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID\\TT35HS.exe"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID\\TT35HS.exe\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"AppID\\TT35HS.exe\\Sub\\Deeper"), ERROR_SUCCESS);
  // Made again so that the tree call has more than one level to remove.
  RegCloseKey(Create(appid, u"Sub\\Deeper"));

  // The appid handle is still open here, which does not prevent the deletion; the checks below
  // depend on that.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"appid\\tt35hs.exe"), ERROR_SUCCESS);
  HKEY k = nullptr;
  // Looked up in the machine's classes, where the classes root had put the key as the user had
  // none of that name.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\AppID\\TT35HS.exe", KEY_READ, &k),
            ERROR_FILE_NOT_FOUND);
  // The handle of a deleted key answers 1018 on every use, even after a key of the same name is back.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"AppID\\TT35HS.exe"));
  DWORD size = 0;
  WCHAR name[8];
  DWORD chars = 8;
  EXPECT_EQ(RegQueryValueExW(appid, u"AppID", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(appid, u"x", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(appid, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(Open(appid, u"Sub", KEY_READ, &k), ERROR_KEY_DELETED);
  // A handle whose key is gone still has to be closed, and closing it works.
  EXPECT_EQ(RegCloseKey(appid), ERROR_SUCCESS);

  // Without a subkey the tree call empties the key and keeps it.
  HKEY info = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\TT35\\Info");
  RegCloseKey(Create(info, u"SN1"));
  ASSERT_EQ(SetDword(info, u"v", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(info, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(info).empty());
  EXPECT_TRUE(ValueNames(info).empty());
  RegCloseKey(info);
  // The top key SOFTWARE cannot be removed as a tree, even through a predefined handle with full
  // rights.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, CurrentUserIsTheHiveOfTheProcessSid) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Zendrel\\FWUpdater\\TT35 #1");
  ASSERT_EQ(SetDword(k, u"NotAsking", 2), ERROR_SUCCESS);
  RegCloseKey(k);
  // The default user's SID, spelled out, names the hive under HKEY_USERS that the current user's
  // key stands for.
  std::u16string path = u"S-1-5-21-1000-1000-1000-1001\\Software\\Zendrel\\FWUpdater\\TT35 #1";
  ASSERT_EQ(Open(HKEY_USERS, path.c_str(), KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);

  test::SetUserSid(u"S-1-5-21-7-7-7-1002");
  // The current user is looked up again at each open, so the new SID leads at once to a hive
  // without these keys.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Zendrel", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // Put back so that later tests find the default user again.
  test::SetUserSid(detail::kDefaultUserSid);
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  HKEY k = Create(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32");
  ASSERT_EQ(SetSz(k, u"", u"C:\\machine.dll"), ERROR_SUCCESS);
  RegCloseKey(k);
  // With no user key of that name, a key created through the classes root goes to the machine's
  // classes.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{A}\\InprocServer32", KEY_READ, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);

  k = Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{A}\\InprocServer32");
  ASSERT_EQ(SetSz(k, u"", u"C:\\user.dll"), ERROR_SUCCESS);
  RegCloseKey(k);
  // Known to the user only, so that the merged list below has a name from each side.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{B}"));

  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"clsid\\{a}\\InprocServer32", KEY_READ, &k), ERROR_SUCCESS);
  DWORD type;
  std::string data;
  ASSERT_EQ(Query(k, u"", &type, &data), ERROR_SUCCESS);
  // The user's value hides the machine's. The 11 characters make 22 bytes, as SetSz stores no
  // terminator.
  EXPECT_EQ(data, std::string("C\0:\0\\\0u\0s\0e\0r\0.\0d\0l\0l\0", 22));
  RegCloseKey(k);
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID", KEY_READ, &k), ERROR_SUCCESS);
  // {A} is in both hives but is listed once.
  EXPECT_EQ(Subkeys(k), (std::vector<std::u16string>{u"{A}", u"{B}"}));
  RegCloseKey(k);

  // Per-user registration: the classes root maps onto the user's classes.
  HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Classes");
  // The mapping outlasts the handle it was made from, which is closed before the next key is
  // created.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, user), ERROR_SUCCESS);
  RegCloseKey(user);
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"AppID\\{C}"));
  // Null restores the usual merged view; without this, later use of the classes root would still
  // go to the user.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Classes\\AppID\\{C}", KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\AppID\\{C}", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SeedAndDumpShowTheStoredTree) {
  // Seeding makes missing parent keys as it goes, so the Zendrel key of the 32-bit tree comes into
  // being through its TT35 subkey.
  ASSERT_EQ(test::SeedRegistry({
                test::SeedDword(u"HKLM\\SOFTWARE\\Zendrel", u"DisablePowerOff", 1),
                test::SeedDword(u"HKLM\\SOFTWARE\\WOW6432Node\\Zendrel\\TT35", u"DisableButtons", 0),
                test::SeedSz(u"HKLM\\SOFTWARE\\Zendrel\\QSN", u"", u"a\"b\\c\u00e9"),
                test::SeedExpandSz(u"HKLM\\SOFTWARE\\Zendrel\\QSN", u"Path", u"%ProgramFiles%\\x"),
                test::SeedMultiSz(u"HKLM\\SOFTWARE\\Zendrel\\QSN", u"List", {u"a", u"b"}),
                test::SeedBinary(u"HKLM\\SOFTWARE\\Zendrel\\QSN", u"Blob", std::string("\x01\x02\xff", 3)),
                test::SeedKey(u"HKLM\\SOFTWARE\\Zendrel\\Empty"),
            }),
            ERROR_SUCCESS);
  ASSERT_EQ(test::SetKeyReadOnly(u"HKLM\\SOFTWARE\\Zendrel\\Empty"), ERROR_SUCCESS);
  // The key may be asked for in any case, but the dump prints the stored spelling. A key's own
  // values come before its subkeys, values in creation order and subkeys by name. Terminators are
  // shown as \0, so the list a, b ends with two of them, and quotes, backslashes and the accented
  // letter are escaped.
  EXPECT_EQ(test::DumpRegistry(u"hklm\\software\\zendrel"),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendrel]\n"
            "\"DisablePowerOff\"=dword:00000001\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendrel\\Empty] read-only\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendrel\\QSN]\n"
            "@=sz:\"a\\\"b\\\\c\\u00E9\\0\"\n"
            "\"Path\"=expand_sz:\"%ProgramFiles%\\\\x\\0\"\n"
            "\"List\"=multi_sz:\"a\\0b\\0\\0\"\n"
            "\"Blob\"=binary:01 02 ff\n");
  // The path is taken as stored, without redirection, and a key that has no values still gets its
  // heading.
  EXPECT_EQ(test::DumpRegistry(u"HKLM\\SOFTWARE\\WOW6432Node\\Zendrel"),
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Zendrel]\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Zendrel\\TT35]\n"
            "\"DisableButtons\"=dword:00000000\n");
  // The unknown root comes first and makes the whole call fail; the valid entry after it is not
  // written.
  EXPECT_EQ(test::SeedRegistry({test::SeedKey(u"HKXX\\A"), test::SeedKey(u"HKLM\\SOFTWARE\\NotMade")}),
            ERROR_INVALID_PARAMETER);
  // A key that does not exist dumps as empty text, not as an error message.
  EXPECT_EQ(test::DumpRegistry(u"HKLM\\SOFTWARE\\NotMade"), "");
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseWrites) {
  // Opened before the key is marked, to show that the mark also binds handles that already have
  // full access.
  HKEY writable = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Dev\\0000");
  ASSERT_EQ(test::SetKeyReadOnly(u"HKEY_LOCAL_MACHINE\\SYSTEM\\Dev\\0000"), ERROR_SUCCESS);
  HKEY k = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Dev\\0000", KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
  // Creating a key that exists amounts to opening it, so write access is refused here too.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Dev\\0000", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &k, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Dev\\0000", KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(SetDword(writable, u"DFD_Skip", 1), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(writable, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Dev\\0000"), ERROR_ACCESS_DENIED);
  // The parent is not marked itself, but one read-only key below it is enough to refuse the whole
  // tree.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Dev"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(test::SetKeyReadOnly(u"HKLM\\SYSTEM\\Dev\\0000", false), ERROR_SUCCESS);
  // The same handle can write again once the mark is lifted, which also shows that the refused
  // deletions left the key in place.
  EXPECT_EQ(SetDword(writable, u"DFD_Skip", 1), ERROR_SUCCESS);
  RegCloseKey(writable);
}

TEST_F(RegistryTest, OperationsFailOnChosenKeys) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN"));
  // The rule fails two opens of just this key, whatever the spelling. The parent still opens, and
  // the third attempt on the key succeeds.
  test::FailKeyOperation("RegOpenKeyExW", u"HKLM\\SOFTWARE\\zendrel\\QSN", ERROR_ACCESS_DENIED, 2);
  HKEY k = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel", KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", KEY_READ, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Zendrel\\qsn", KEY_READ, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", KEY_READ, &k), ERROR_SUCCESS);

  // A missing key can fail with another error than 2, and the rule holds until cleared.
  test::FailKeyOperation("RegQueryValueExW", u"HKLM\\SOFTWARE\\Zendrel\\QSN", ERROR_GEN_FAILURE);
  DWORD size = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RegQueryValueExW(k, u"NoButtonPoll", nullptr, nullptr, nullptr, &size), ERROR_GEN_FAILURE);
  }
  test::ClearKeyFaults();
  // The value was never written, so the real answer appears as soon as the rule is gone.
  EXPECT_EQ(RegQueryValueExW(k, u"NoButtonPoll", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // The generic rules of faults.h name the key the same way.
  RegCloseKey(k);
  // The earlier handle was opened for reading and would refuse the write by itself, which would
  // hide the injected error.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  test::InjectFault({"RegSetValueExW", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendrel\\QSN", ERROR_GEN_FAILURE, 0, 1});
  EXPECT_EQ(SetDword(k, u"NoButtonPoll", 1), ERROR_GEN_FAILURE);
  // The rule is used up after one failure, so the same write now goes through.
  EXPECT_EQ(SetDword(k, u"NoButtonPoll", 1), ERROR_SUCCESS);
  test::ClearFaults();
  RegCloseKey(k);
}

TEST_F(RegistryTest, RegKeyOwnsAndReadsTypedValues) {
  {
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"CurrentUserSID", u"S-1-5-21-1"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDword(u"NoButtonPoll", 3), ERROR_SUCCESS);
    std::u16string text;
    DWORD number = 0;
    EXPECT_EQ(key.QueryString(u"currentusersid", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"S-1-5-21-1");
    EXPECT_EQ(key.QueryDword(u"NoButtonPoll", &number), ERROR_SUCCESS);
    EXPECT_EQ(number, 3u);
    // A string value is not converted to a number; the wrong type is an error of its own, distinct
    // from a missing value.
    EXPECT_EQ(key.QueryDword(u"CurrentUserSID", &number), ERROR_INVALID_DATA);
    EXPECT_EQ(key.QueryString(u"Missing", &text), ERROR_FILE_NOT_FOUND);
    // Ownership passes to moved, leaving key empty, so the handle is closed once, when moved goes
    // out of scope.
    RegKey moved = std::move(key);
    EXPECT_FALSE(key);
    EXPECT_TRUE(moved);
  }
  // A change of root invalidates the handles of the old one.
  RegKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", KEY_READ), ERROR_SUCCESS);
  {
    // Creating a second root makes it the machine root for as long as this block lasts.
    test::TempRoot other;
    DWORD number = 0;
    // The old handle must not go on reading the 3 stored in the first root.
    EXPECT_EQ(key.QueryDword(u"NoButtonPoll", &number), ERROR_INVALID_HANDLE);
    RegKey fresh;
    // The new root starts empty, so a freshly opened handle does not find the key either.
    EXPECT_EQ(fresh.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zendrel\\QSN", KEY_READ), ERROR_FILE_NOT_FOUND);
  }
}

}  // namespace
}  // namespace platform
