// Test hooks of the registry: seeding, dumping, read-only keys, failing operations, the user's SID.
#include <cstdio>

#include "platform/test/registry.h"
#include "platform/text.h"
#include "registry_store.h"

namespace platform::test {
namespace {

using detail::KeyId;
using detail::RegistryStore;

// Emits each UTF-16 code unit low byte first, the form in which the store keeps names and text
// data. Surrogates pass through as two separate units. With `terminate`, u"A" becomes 41 00 00 00.
std::string Bytes(std::u16string_view text, bool terminate) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  if (terminate) out.append(2, '\0');
  return out;
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do not matter:
// u"HKLM\\\\Software\\" gives HKLM and Software.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t i = 0;
  // `<=` is harmless: at i == size() the search finds nothing, the part is empty and is skipped,
  // and i moves past the end.
  while (i <= path.size()) {
    size_t end = path.find(u'\\', i);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > i) parts.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

// The stored key where a hook path starts, and the names below it; false for an unknown root.
bool Start(RegistryStore& s, std::u16string_view path, KeyId* start, std::vector<std::u16string>* names) {
  std::vector<std::u16string> parts = SplitPath(path);
  if (parts.empty()) return false;
  const std::u16string root = parts.front();
  parts.erase(parts.begin());
  if (EqualsNoCase(root, u"HKEY_LOCAL_MACHINE") || EqualsNoCase(root, u"HKLM")) {
    *start = s.machine();
  } else if (EqualsNoCase(root, u"HKEY_USERS") || EqualsNoCase(root, u"HKU")) {
    *start = s.users();
  } else if (EqualsNoCase(root, u"HKEY_CURRENT_USER") || EqualsNoCase(root, u"HKCU")) {
    *start = s.UserHive(detail::CurrentUserSid());
  } else if (EqualsNoCase(root, u"HKEY_CLASSES_ROOT") || EqualsNoCase(root, u"HKCR")) {
    *start = s.classes();
  } else {
    return false;
  }
  *names = std::move(parts);
  return true;
}

// Expects a key that Start returned: whatever is not one of the three fixed keys is taken for a
// user's hive and labelled by its SID. The classes key gets its full path under the machine hive,
// so HKCR paths and their HKLM spelling come out alike.
std::u16string RootLabel(RegistryStore& s, KeyId start) {
  if (start == s.machine()) return u"HKEY_LOCAL_MACHINE";
  if (start == s.users()) return u"HKEY_USERS";
  if (start == s.classes()) return u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
  return u"HKEY_USERS\\" + s.Name(start);
}

// The key at a hook path (0 when it is missing) and its path with the names as stored.
KeyId Find(RegistryStore& s, std::u16string_view path, std::u16string* stored = nullptr) {
  // 0 doubles as "not found", both for an unknown root and for a missing key on the way down;
  // `stored` is written only on success.
  KeyId id = 0;
  std::vector<std::u16string> names;
  if (!Start(s, path, &id, &names)) return 0;
  std::u16string text = RootLabel(s, id);
  for (const auto& name : names) {
    id = s.Child(id, name);
    if (!id) return 0;
    text += u"\\" + s.Name(id);
  }
  if (stored) *stored = std::move(text);
  return id;
}

// The path of a key as the registry calls name it ("HKEY_LOCAL_MACHINE\\..."), existing or not.
std::u16string CanonicalPath(RegistryStore& s, std::u16string_view path) {
  KeyId id = 0;
  std::vector<std::u16string> names;
  // An unknown root leaves the path as the caller spelled it. Otherwise only the root is
  // rewritten; the names below keep the caller's case, because the keys need not exist to be
  // looked up.
  if (!Start(s, path, &id, &names)) return std::u16string(path);
  std::u16string out = RootLabel(s, id);
  for (const auto& name : names) out += u"\\" + name;
  return out;
}

void Hex(std::string_view data, std::string* out) {
  // Room for a space, two digits and the terminator. The unsigned char cast below stops a byte
  // such as 0xFF from being sign-extended to ffffffff.
  char buffer[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i ? " %02x" : "%02x", static_cast<unsigned char>(data[i]));
    *out += buffer;
  }
}

// Reads the data as UTF-16LE pairs and writes printable ASCII only. A trailing odd byte would be
// left out, so DumpValue sends odd-sized text to Hex instead. Stored terminators stay visible: a
// seeded "A" prints as "A\0".
void Quoted(std::string_view data, std::string* out) {
  *out += '"';
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                       (static_cast<unsigned char>(data[i + 1]) << 8));
    if (c == u'\\') {
      *out += "\\\\";
    } else if (c == u'"') {
      *out += "\\\"";
    } else if (c == 0) {
      *out += "\\0";
    } else if (c < 0x20 || c > 0x7E) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      *out += buffer;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

void DumpValue(const detail::StoredValue& v, std::string* out) {
  // The unnamed value prints as a bare @, which stays distinct from a value really named "@",
  // since that one is quoted.
  if (v.name.empty()) {
    *out += "@";
  } else {
    Quoted(Bytes(v.name, false), out);
  }
  *out += '=';
  const char* textType = v.type == REG_SZ         ? "sz"
                         : v.type == REG_EXPAND_SZ ? "expand_sz"
                         : v.type == REG_MULTI_SZ  ? "multi_sz"
                                                   : nullptr;
  if (textType) {
    *out += textType;
    if (v.data.size() % 2) {
      *out += "(bytes):";
      Hex(v.data, out);
    } else {
      *out += ':';
      Quoted(v.data, out);
    }
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    unsigned value = 0;
    // Starts at the highest byte because the data is little-endian: 10 00 00 00 gives
    // dword:00000010.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(v.data[i]);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "dword:%08x", value);
    *out += buffer;
  } else if (v.type == REG_DWORD) {
    *out += "dword(bytes):";
    // A REG_DWORD whose data is not four bytes long is shown raw, so the dump reveals the odd
    // size.
    Hex(v.data, out);
  } else if (v.type == REG_BINARY) {
    *out += "binary:";
    Hex(v.data, out);
  } else {
    *out += "type" + std::to_string(v.type) + ':';
    Hex(v.data, out);
  }
  *out += '\n';
}

// Depth first: the key's header, its values, then each subtree. `path` is only the printed label;
// the lookups go by `id`.
void DumpKey(RegistryStore& s, KeyId id, const std::u16string& path, std::string* out) {
  *out += '[' + ToUtf8(path) + ']';
  if (s.ReadOnly(id)) *out += " read-only";
  *out += '\n';
  for (const auto& v : s.Values(id)) DumpValue(v, out);
  for (const auto& child : s.Children(id)) DumpKey(s, child.id, path + u"\\" + child.name, out);
}

// Runs a hook in one transaction; a database failure answers ERROR_REGISTRY_IO_FAILED.
template <typename F>
LONG Run(F&& body) {
  // The try also covers opening the transaction and the commit, so a failure in either becomes a
  // return code too.
  try {
    RegistryStore::Transaction tx;
    LONG rc = body(tx.store());
    // Any other result leaves the transaction uncommitted, and its destructor rolls back what the
    // body had written.
    if (rc == ERROR_SUCCESS) tx.Commit();
    return rc;
  } catch (const detail::RegistryIoError&) {
    return static_cast<LONG>(detail::ERROR_REGISTRY_IO_FAILED);
  }
}

}  // namespace

RegistrySeed SeedKey(std::u16string key) {
  RegistrySeed seed;
  seed.key = std::move(key);
  seed.keyOnly = true;
  return seed;
}

RegistrySeed SeedSz(std::u16string key, std::u16string name, std::u16string_view text) {
  return RegistrySeed{std::move(key), std::move(name), REG_SZ, Bytes(text, true), false};
}

RegistrySeed SeedExpandSz(std::u16string key, std::u16string name, std::u16string_view text) {
  return RegistrySeed{std::move(key), std::move(name), REG_EXPAND_SZ, Bytes(text, true), false};
}

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
RegistrySeed SeedDword(std::u16string key, std::u16string name, DWORD value) {
  std::string data;
  for (int i = 0; i < 4; ++i) data += static_cast<char>((value >> (8 * i)) & 0xFF);
  return RegistrySeed{std::move(key), std::move(name), REG_DWORD, std::move(data), false};
}

RegistrySeed SeedBinary(std::u16string key, std::u16string name, std::string bytes) {
  return RegistrySeed{std::move(key), std::move(name), REG_BINARY, std::move(bytes), false};
}

// Each text carries its own terminator and one more ends the list: {a, b} takes 4 + 4 + 2 = 10
// bytes, an empty list just 2.
RegistrySeed SeedMultiSz(std::u16string key, std::u16string name,
                         const std::vector<std::u16string>& texts) {
  std::string data;
  for (const auto& text : texts) data += Bytes(text, true);
  data.append(2, '\0');
  return RegistrySeed{std::move(key), std::move(name), REG_MULTI_SZ, std::move(data), false};
}

// The table is applied as a whole: an unknown root in a later row undoes the rows before it.
LONG SeedRegistry(const std::vector<RegistrySeed>& table) {
  return Run([&](RegistryStore& s) -> LONG {
    for (const auto& row : table) {
      KeyId id = 0;
      std::vector<std::u16string> names;
      if (!Start(s, row.key, &id, &names)) return ERROR_INVALID_PARAMETER;
      for (const auto& name : names) {
        // Existing keys are reused, so several rows can put values under the same key. A path of
        // just a root has no names, and its value goes on the root key itself.
        KeyId child = s.Child(id, name);
        id = child ? child : s.CreateChild(id, name);
      }
      if (!row.keyOnly) s.SetValue(id, row.name, row.type, row.data);
    }
    return ERROR_SUCCESS;
  });
}

// The code from Run is dropped, so a missing key or an unknown root shows up as an empty string.
std::string DumpRegistry(std::u16string_view keyPath) {
  std::string out;
  Run([&](RegistryStore& s) -> LONG {
    if (keyPath.empty()) {
      DumpKey(s, s.machine(), u"HKEY_LOCAL_MACHINE", &out);
      DumpKey(s, s.users(), u"HKEY_USERS", &out);
      return ERROR_SUCCESS;
    }
    std::u16string stored;
    KeyId id = Find(s, keyPath, &stored);
    if (!id) return ERROR_FILE_NOT_FOUND;
    DumpKey(s, id, stored, &out);
    return ERROR_SUCCESS;
  });
  return out;
}

LONG SetKeyReadOnly(std::u16string_view keyPath, bool readOnly) {
  return Run([&](RegistryStore& s) -> LONG {
    KeyId id = Find(s, keyPath);
    if (!id) return ERROR_FILE_NOT_FOUND;
    s.SetReadOnly(id, readOnly);
    return ERROR_SUCCESS;
  });
}

void FailKeyOperation(std::string_view operation, std::u16string_view keyPath, DWORD error, int count) {
  if (count == 0) return;
  Run([&](RegistryStore& s) -> LONG {
    // The key need not exist yet. Rewriting the root lets a rule given for HKLM\X apply to the
    // path HKEY_LOCAL_MACHINE\X.
    s.AddFault(operation, CanonicalPath(s, keyPath), error, count);
    return ERROR_SUCCESS;
  });
}

void ClearKeyFaults() {
  Run([&](RegistryStore& s) -> LONG {
    s.ClearFaults();
    return ERROR_SUCCESS;
  });
}

// Works outside a transaction. Start asks for the current SID on each call, so later HKCU paths
// lead to the new user's hive.
void SetUserSid(std::u16string_view sid) { detail::SetCurrentUserSid(sid); }

}  // namespace platform::test
