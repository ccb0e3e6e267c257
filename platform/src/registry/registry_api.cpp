// The Windows registry calls over the registry database: handles, views, the merged classes root.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "daemon/linux_accounts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "registry_store.h"

namespace platform {
namespace {

using detail::KeyId;
using detail::RegistryStore;

// Carries out the Windows registry calls on a RegistryStore. A typical call checks its arguments,
// then works inside Run, which opens a transaction: Resolve turns the handle into an OpenKey,
// WalkKeys follows the subkey path, CheckFault may inject an error, and rights are checked before
// the store is changed. Helpers break off by throwing Failure, which Run turns into the call's
// result. Open handles, the classes override and the user's SID sit in one process-wide table
// under one mutex. The classes root is a merged view of a user tree and a machine tree.
constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
// Bits outside this set make ValidSam refuse the request.
constexpr REGSAM kKnownAccess = KEY_ALL_ACCESS | kViewFlags;
// Asking for one of these rights on a read-only key fails at opening time rather than at the first
// write.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER;

// An id of 0 means no key; the path is the text that fault injection matches against.
struct Node {
  KeyId id = 0;
  std::u16string path;
};

// What a handle stands for. For the classes root (merged) the user's and the machine's key at the
// same place are kept; the key read and written is the user's when it exists.
struct OpenKey {
  // The root generation in which the handle was made; Resolve refuses the handle once the current
  // generation differs.
  unsigned generation = 0;
  Node key;
  bool merged = false;
  Node user, machine;
  REGSAM access = KEY_ALL_ACCESS;
  // The 32-bit view chosen at opening; later calls through the handle inherit it unless they name
  // a view.
  bool view32 = false;
};

// The mutex guards all the other fields. It is not recursive, so code holding it must not call
// CurrentUserSid, Resolve or NewHandle.
struct HandleTable {
  std::mutex lock;
  std::map<ULONG_PTR, OpenKey> open;
  // Grows by 4 with each handle and is not wound back on close, so a closed handle's value is not
  // given out again.
  ULONG_PTR next = 0x10000;
  std::optional<OpenKey> classesOverride;
  std::u16string sid;
  bool sidKnown = false;
};

// Allocated once and not freed, so registry calls made during static destruction still find it.
HandleTable& Handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

bool IsPredefined(HKEY h) {
  return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_USERS;
}

std::u16string Join(const std::u16string& path, std::u16string_view name) {
  return path + u"\\" + std::u16string(name);
}

// Empty pieces are dropped: "A\\B\" gives A and B. A null or empty path gives no names, which
// callers read as the key itself.
std::vector<std::u16string> Split(LPCWSTR subKey) {
  std::vector<std::u16string> parts;
  if (!subKey) return parts;
  std::u16string_view text(subKey);
  size_t i = 0;
  // The index moves one past each separator: for "A\B" it goes 0, 2, 4, and 4 exceeds the length
  // 3, which ends the loop.
  while (i <= text.size()) {
    size_t end = text.find(u'\\', i);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > i) parts.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// A call's failure as a Windows error number, thrown out of the helpers below.
struct Failure {
  LONG error;
};

[[noreturn]] void Throw(LONG error) { throw Failure{error}; }

Node UserNode(RegistryStore& s) {
  // Takes the handle table's lock inside, so this function must run without it.
  std::u16string sid = detail::CurrentUserSid();
  KeyId hive = s.UserHive(sid);
  return {hive, u"HKEY_USERS\\" + s.Name(hive)};
}

// The key a handle stands for, checked to be alive.
OpenKey Plain(Node node) {
  // The defaults give full access, the 64-bit view and no merging.
  OpenKey k;
  k.key = std::move(node);
  return k;
}

OpenKey Resolve(RegistryStore& s, HKEY h) {
  if (h == HKEY_LOCAL_MACHINE) return Plain({s.machine(), u"HKEY_LOCAL_MACHINE"});
  if (h == HKEY_USERS) {
    UserNode(s);  // the hive of the process's user is always loaded
    return Plain({s.users(), u"HKEY_USERS"});
  }
  if (h == HKEY_CURRENT_USER) return Plain(UserNode(s));
  if (h == HKEY_CLASSES_ROOT) {
    HandleTable& t = Handles();
    {
      // The lock covers only the override; it is released before UserNode below takes it again.
      std::lock_guard<std::mutex> guard(t.lock);
      // An override set under another root generation is passed over, and the merged view applies.
      if (t.classesOverride && t.classesOverride->generation == detail::RootGeneration()) {
        OpenKey k = *t.classesOverride;
        if (!s.Exists(k.key.id)) Throw(ERROR_KEY_DELETED);
        // The override acts as a predefined key with full rights, whatever rights the handle it
        // came from had.
        k.access = KEY_ALL_ACCESS;
        return k;
      }
    }
    OpenKey k;
    k.merged = true;
    k.machine = {s.classes(), u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes"};
    Node user = UserNode(s);
    // Looks the user's classes up without creating them; when either level is missing, k.user
    // keeps id 0 and only the machine's tree counts.
    KeyId software = s.Child(user.id, u"Software");
    KeyId classes = software ? s.Child(software, u"Classes") : 0;
    if (classes) k.user = {classes, user.path + u"\\" + s.Name(software) + u"\\" + s.Name(classes)};
    // New keys directly under the classes root go to the machine's tree.
    k.key = k.machine;
    return k;
  }
  HandleTable& t = Handles();
  OpenKey k;
  {
    // The entry is copied out under the lock, so the store is queried without holding it and
    // another thread may close the handle meanwhile.
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.open.find(reinterpret_cast<ULONG_PTR>(h));
    if (it == t.open.end() || it->second.generation != detail::RootGeneration()) Throw(ERROR_INVALID_HANDLE);
    k = it->second;
  }
  // The handle can outlive its key: one deleted through another handle is reported here.
  if (!s.Exists(k.key.id)) Throw(ERROR_KEY_DELETED);
  return k;
}

HKEY NewHandle(OpenKey key) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  key.generation = detail::RootGeneration();
  ULONG_PTR value = t.next;
  t.next += 4;
  t.open.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

// All the needed bits must be present, not just one of them.
void CheckAccess(const OpenKey& k, REGSAM needed) {
  if ((k.access & needed) != needed) Throw(ERROR_ACCESS_DENIED);
}

// Throws the planned error, so a call placed ahead of the changes leaves the store's keys and
// values untouched.
void CheckFault(RegistryStore& s, const char* operation, const std::u16string& path) {
  DWORD error = 0;
  if (s.FaultFires(operation, path, &error)) Throw(static_cast<LONG>(error));
}

// Where a walk from a handle along subkey names ends.
struct Walk {
  OpenKey at;                  // the deepest existing key reached
  size_t matched = 0;          // names matched
  std::u16string targetPath;   // the path of the whole walk (names as stored, the rest as given)
  bool createInUser = false;   // merged: new keys go below the user's key
};

// Follows the names as far as keys exist and does not create the rest. With "A\B\C" and only A
// present, matched is 1, at is A, and targetPath still ends in A\B\C. The 32-bit view matters only
// outside the merged root.
Walk WalkKeys(RegistryStore& s, const OpenKey& start, const std::vector<std::u16string>& names,
              bool view32) {
  Walk w;
  w.at = start;
  w.at.view32 = view32;
  OpenKey& at = w.at;
  // The start may already be the SOFTWARE key itself, in which case no name is left in the path to
  // trigger the redirection in the loop.
  if (!at.merged && view32 && at.key.id == s.software()) {
    at.key = {s.wow64(), Join(at.key.path, s.Name(s.wow64()))};
  }
  // A walk that starts on a user's key creates there, even if no name is matched.
  w.createInUser = at.merged && at.key.id == at.user.id && at.user.id != 0;
  for (; w.matched < names.size(); ++w.matched) {
    const std::u16string& name = names[w.matched];
    if (at.merged) {
      // Both trees are followed side by side; a side that lacks the name drops out with id 0 and
      // stays out for the deeper names.
      KeyId u = at.user.id ? s.Child(at.user.id, name) : 0;
      KeyId m = at.machine.id ? s.Child(at.machine.id, name) : 0;
      if (!u && !m) break;
      at.user = u ? Node{u, Join(at.user.path, s.Name(u))} : Node{};
      at.machine = m ? Node{m, Join(at.machine.path, s.Name(m))} : Node{};
      // The user's key wins where both exist; the machine's is kept in at.machine for enumeration
      // and deeper lookups.
      at.key = u ? at.user : at.machine;
      w.createInUser = u != 0;
      continue;
    }
    // Redirects to the 32-bit tree when the walk steps from the machine root into SOFTWARE; the
    // path then shows both levels.
    if (view32 && at.key.id == s.machine() && EqualsNoCase(name, u"SOFTWARE")) {
      at.key = {s.wow64(), Join(Join(at.key.path, s.Name(s.software())), s.Name(s.wow64()))};
      continue;
    }
    KeyId child = s.Child(at.key.id, name);
    if (!child) break;
    at.key = {child, Join(at.key.path, s.Name(child))};
  }
  w.targetPath = at.key.path;
  // Names that were not found are appended as given, so a fault can be aimed at a key that does
  // not exist yet.
  for (size_t i = w.matched; i < names.size(); ++i) w.targetPath = Join(w.targetPath, names[i]);
  return w;
}

// A view flag in the request beats the handle's own view.
bool ViewOf(const OpenKey& start, REGSAM sam) {
  if (sam & KEY_WOW64_32KEY) return true;
  if (sam & KEY_WOW64_64KEY) return false;
  return start.view32;
}

// Both view flags together contradict each other and are refused.
bool ValidSam(REGSAM sam) {
  return (sam & ~kKnownAccess) == 0 && (sam & kViewFlags) != kViewFlags;
}

// Runs one call in a transaction; a database failure answers ERROR_REGISTRY_IO_FAILED.
template <typename F>
LONG Run(F&& body) {
  try {
    RegistryStore::Transaction tx;
    LONG result;
    // Failure is caught inside the transaction so that the commit still runs; the store's own
    // exceptions pass by it and skip the commit.
    try {
      result = body(tx.store());
    } catch (const Failure& f) {
      result = f.error;
    }
    // Nothing is changed before a call's checks pass, so committing also keeps consumed faults.
    tx.Commit();
    return result;
  } catch (const detail::RegistryWriteDenied&) {
    return ERROR_ACCESS_DENIED;
  } catch (const detail::RegistryIoError&) {
    return static_cast<LONG>(detail::ERROR_REGISTRY_IO_FAILED);
  }
}

// Writes name.size() + 1 units, so callers must have compared that with the buffer first; the
// count returned leaves out the terminator.
void CopyName(const std::u16string& name, LPWSTR buffer, DWORD* chars) {
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
}

LONG DeleteKeyCommon(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, const char* operation) {
  // Only view flags make sense for a deletion; other access bits are refused.
  if (!lpSubKey || !*lpSubKey || (samDesired & ~kViewFlags) || !ValidSam(samDesired)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey start = Resolve(s, hKey);
    auto names = Split(lpSubKey);
    Walk w = WalkKeys(s, start, names, ViewOf(start, samDesired));
    CheckFault(s, operation, w.targetPath);
    // A path of nothing but backslashes passes the check above yet yields no names; without this
    // test the handle's own key would be the target.
    if (names.empty() || w.matched < names.size()) return ERROR_FILE_NOT_FOUND;
    KeyId id = w.at.key.id;
    // A key with subkeys is not deleted; RegDeleteTreeW is the call for that.
    if (s.IsFixed(id) || s.ReadOnly(id) || s.HasChildren(id)) return ERROR_ACCESS_DENIED;
    s.DeleteKeys({id});
    return ERROR_SUCCESS;
  });
}

}  // namespace

namespace detail {

// From then on the given SID is used, and CurrentUserSid no longer looks at the environment.
void SetCurrentUserSid(std::u16string_view sid) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  t.sid = std::u16string(sid);
  t.sidKnown = true;
}

// Works the SID out on first use and keeps it, so a later change of the variable has no effect.
std::u16string CurrentUserSid() {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!t.sidKnown) {
    const char* env = std::getenv("PLATFORM_USER_SID");
    t.sid = (env && *env) ? FromUtf8(env) : std::u16string(kDefaultUserSid);
    // In another account's root this process is its own account, as platformd sees it.
    if (!OwnsRootDatabase(MachineRootHostPath())) t.sid = FromUtf8(platformd::AccountSidText(::geteuid()));
    t.sidKnown = true;
  }
  return t.sid;
}

}  // namespace detail

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (ulOptions != 0 || !ValidSam(samDesired)) return ERROR_INVALID_PARAMETER;
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey start = Resolve(s, hKey);
    auto names = Split(lpSubKey);
    Walk w = WalkKeys(s, start, names, ViewOf(start, samDesired));
    // Comes before the existence test, so a planned fault also fires for a missing key.
    CheckFault(s, "RegOpenKeyExW", w.targetPath);
    if (w.matched < names.size()) return ERROR_FILE_NOT_FOUND;
    if ((samDesired & kWriteRights) && s.ReadOnly(w.at.key.id)) return ERROR_ACCESS_DENIED;
    // The view flags are dropped because WalkKeys has already recorded the view in view32.
    w.at.access = samDesired & ~kViewFlags;
    *phkResult = NewHandle(std::move(w.at));
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     DWORD* lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // A class name, security attributes and options other than non-volatile are refused rather than
  // ignored.
  if (Reserved != 0 || (lpClass && *lpClass) || dwOptions != REG_OPTION_NON_VOLATILE ||
      lpSecurityAttributes || !ValidSam(samDesired)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey start = Resolve(s, hKey);
    auto names = Split(lpSubKey);
    Walk w = WalkKeys(s, start, names, ViewOf(start, samDesired));
    CheckFault(s, "RegCreateKeyExW", w.targetPath);
    bool creating = w.matched < names.size();
    OpenKey& at = w.at;
    if (creating) {
      // The right is needed on the starting handle, and only if something is really created;
      // opening an existing key this way does not ask for it.
      CheckAccess(start, KEY_CREATE_SUB_KEY);
      // Merged: below the user's key when the walk ended in the user's tree, else the machine's.
      Node parent = at.key;
      if (s.ReadOnly(parent.id)) return ERROR_ACCESS_DENIED;
      // Creates the missing levels from the top down, each under the one before: with matched at
      // 1, "A\B\C" creates B and then C.
      for (size_t i = w.matched; i < names.size(); ++i) {
        KeyId id = s.CreateChild(parent.id, names[i]);
        parent = {id, Join(parent.path, names[i])};
      }
      at.key = parent;
      // The new key exists in one tree only, so the other side is cleared; otherwise the handle
      // would go on listing subkeys of the ancestor there.
      if (at.merged) {
        if (w.createInUser) {
          at.user = parent;
          at.machine = {};
        } else {
          at.machine = parent;
          at.user = {};
        }
      }
    } else if ((samDesired & kWriteRights) && s.ReadOnly(at.key.id)) {
      return ERROR_ACCESS_DENIED;
    }
    if (lpdwDisposition) *lpdwDisposition = creating ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    at.access = samDesired & ~kViewFlags;
    *phkResult = NewHandle(std::move(at));
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         phkResult, nullptr);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey k = Resolve(s, hKey);
    CheckAccess(k, KEY_QUERY_VALUE);
    CheckFault(s, "RegQueryValueExW", k.key.path);
    detail::StoredValue v;
    // A null name stands for the key's default value, which is stored under the empty name.
    if (!s.GetValue(k.key.id, lpValueName ? lpValueName : u"", &v)) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v.type;
    // Without a size pointer the caller learns only the type and that the value exists.
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v.data.size());
    // On a short buffer the needed size is returned and no data is copied. With lpData null the
    // same size comes back with ERROR_SUCCESS, so callers can ask first and allocate then.
    if (lpData && *lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  bool knownType = dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_BINARY ||
                   dwType == REG_DWORD || dwType == REG_MULTI_SZ;
  // A null lpData is fine as long as cbData is 0.
  if (Reserved != 0 || !knownType || (cbData && !lpData)) return ERROR_INVALID_PARAMETER;
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey k = Resolve(s, hKey);
    CheckAccess(k, KEY_SET_VALUE);
    CheckFault(s, "RegSetValueExW", k.key.path);
    if (s.ReadOnly(k.key.id)) return ERROR_ACCESS_DENIED;
    s.SetValue(k.key.id, lpValueName ? lpValueName : u"", dwType,
               std::string_view(reinterpret_cast<const char*>(lpData), cbData));
    return ERROR_SUCCESS;
  });
}

// Acts on k.key only, so under the merged root a value of the same name in the machine's key is
// left alone.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey k = Resolve(s, hKey);
    CheckAccess(k, KEY_SET_VALUE);
    CheckFault(s, "RegDeleteValueW", k.key.path);
    if (s.ReadOnly(k.key.id)) return ERROR_ACCESS_DENIED;
    return s.DeleteValue(k.key.id, lpValueName ? lpValueName : u"") ? ERROR_SUCCESS
                                                                     : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return DeleteKeyCommon(hKey, lpSubKey, 0, "RegDeleteKeyW");
}

LONG RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
  if (Reserved != 0) return ERROR_INVALID_PARAMETER;
  // Faults for this call are looked up under the name RegDeleteKeyW.
  return DeleteKeyCommon(hKey, lpSubKey, samDesired, "RegDeleteKeyW");
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey start = Resolve(s, hKey);
    auto names = Split(lpSubKey);
    // Without a subkey the key itself stays and only its values and subkeys go; with one, the
    // named key goes too.
    bool keepSelf = names.empty();
    Walk w = WalkKeys(s, start, names, start.view32);
    CheckFault(s, "RegDeleteTreeW", w.targetPath);
    if (w.matched < names.size()) return ERROR_FILE_NOT_FOUND;
    if (keepSelf) CheckAccess(start, KEY_SET_VALUE);
    KeyId top = w.at.key.id;
    std::vector<KeyId> ids = s.Subtree(top);
    // The whole subtree is checked before the first deletion, because Run commits even when the
    // body returns an error; checking along the way would leave a half-deleted tree.
    for (KeyId id : ids) {
      if (keepSelf && id == top) {
        if (s.ReadOnly(id)) return ERROR_ACCESS_DENIED;
        continue;
      }
      if (s.IsFixed(id) || s.ReadOnly(id)) return ERROR_ACCESS_DENIED;
    }
    if (keepSelf) {
      // The kept key is taken out of the list, and its values are removed separately.
      ids.erase(std::remove(ids.begin(), ids.end(), top), ids.end());
      s.DeleteValues(top);
    }
    s.DeleteKeys(ids);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved,
                   LPWSTR lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || lpClass || lpcchClass) return ERROR_INVALID_PARAMETER;
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey k = Resolve(s, hKey);
    CheckAccess(k, KEY_ENUMERATE_SUB_KEYS);
    CheckFault(s, "RegEnumKeyExW", k.key.path);
    std::vector<detail::ChildKey> children;
    if (k.merged) {
      // Keyed by the uppercase name, so a subkey present in both trees appears once. The user's
      // entries are written second and replace the spelling of the machine's.
      std::map<std::string, std::u16string> all;
      if (k.machine.id) {
        for (auto& c : s.Children(k.machine.id)) all[c.upname] = c.name;
      }
      if (k.user.id) {
        for (auto& c : s.Children(k.user.id)) all[c.upname] = c.name;
      }
      for (auto& [up, name] : all) children.push_back({up, name, 0});
    } else {
      children = s.Children(k.key.id);
    }
    // The list is read anew on each call, so deleting subkeys during an enumeration shifts the
    // later indexes.
    if (dwIndex >= children.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& name = children[dwIndex].name;
    // The buffer has to hold the name and its terminator; when it is too small, *lpcchName is left
    // unchanged.
    if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    CopyName(name, lpName, lpcchName);
    // No write times are supplied; the caller gets zero.
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey k = Resolve(s, hKey);
    CheckAccess(k, KEY_QUERY_VALUE);
    CheckFault(s, "RegEnumValueW", k.key.path);
    // Under the merged root these are the values of one key only, the user's if it exists; unlike
    // subkeys they are not combined.
    std::vector<detail::StoredValue> values = s.Values(k.key.id);
    if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
    const detail::StoredValue& v = values[dwIndex];
    if (v.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    CopyName(v.name, lpValueName, lpcchValueName);
    if (lpType) *lpType = v.type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v.data.size());
    // By now the name has been copied and *lpcchValueName holds its length, so a caller that
    // retries with a larger data buffer must set the name's capacity again.
    if (lpData && *lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY hKey) {
  // Predefined keys have no table entry, so closing them succeeds and does nothing.
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.open.find(reinterpret_cast<ULONG_PTR>(hKey));
  // The generation is not compared, so handles from an earlier root can still be closed.
  if (it == t.open.end()) return ERROR_INVALID_HANDLE;
  t.open.erase(it);
  return ERROR_SUCCESS;
}

// Runs outside Run, with no transaction of its own; the handle only has to be in the table, and
// the flush is not limited to its key.
LONG RegFlushKey(HKEY hKey) {
  if (!IsPredefined(hKey)) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.open.find(reinterpret_cast<ULONG_PTR>(hKey)) == t.open.end()) return ERROR_INVALID_HANDLE;
  }
  try {
    if (RegistryStore::Flush()) return ERROR_SUCCESS;
  } catch (const detail::RegistryIoError&) {
  }
  return static_cast<LONG>(detail::ERROR_REGISTRY_IO_FAILED);
}

LONG RegOverridePredefKey(HKEY hKey, HKEY hNewHKey) {
  if (hKey != HKEY_CLASSES_ROOT) return ERROR_INVALID_PARAMETER;
  // A null key lifts the override and brings the merged view back.
  if (!hNewHKey) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    t.classesOverride.reset();
    return ERROR_SUCCESS;
  }
  if (hNewHKey == HKEY_CLASSES_ROOT) return ERROR_INVALID_PARAMETER;
  return Run([&](RegistryStore& s) -> LONG {
    OpenKey k = Resolve(s, hNewHKey);
    // A handle opened under the merged root stands for two trees, while the override holds a
    // single key.
    if (k.merged) return ERROR_INVALID_PARAMETER;
    k.generation = detail::RootGeneration();
    HandleTable& t = Handles();
    // Taken only after Resolve, which locks the same mutex itself.
    std::lock_guard<std::mutex> guard(t.lock);
    // The entry is copied, so the caller may close hNewHKey and the override stays in force.
    t.classesOverride = k;
    return ERROR_SUCCESS;
  });
}

}  // namespace platform
