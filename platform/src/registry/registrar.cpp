// The registrar: registration scripts applied to and removed from the registry.
#include "platform/registrar.h"

#include "com_runtime.h"
#include "platform/registry.h"

namespace platform {
namespace {

// Applies a parsed registration script to the registry, or takes it back out. ApplyRegistrarScript
// first has CheckKey expand and parse the whole script, then opens the root and walks the key tree
// with RegisterKey or UnregisterKey. Names and data pass through ExpandRegistrarText, which fills
// in %name% placeholders from two tables carried along in a Context. Failures travel up as
// HRESULTs and stop the walk at the first one. RegisterClassCategories builds a small script of
// its own and sends it down the same path.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Ignores case for the letters a to z only; other characters must match exactly.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The result points into the table, so it holds only while the table lives unchanged; null means
// the name is not there.
const std::u16string* Find(const RegistrarReplacements& table, std::u16string_view name) {
  for (const auto& [n, v] : table)
    if (SameName(n, name)) return &v;
  return nullptr;
}

HRESULT FromWin32(LONG e) { return HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

// Holds references to the caller's tables and must not outlive them.
struct Context {
  const RegistrarReplacements& cls;
  const RegistrarReplacements& module;
  HRESULT Expand(std::u16string_view text, std::u16string* out) const {
    return ExpandRegistrarText(text, cls, module, out);
  }
};

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads decimal, or hex after 0x: "0x1F" gives 1 * 16 + 15 = 31. A bare "0x" is too short to count
// as hex and fails on the x.
HRESULT ParseDword(const std::u16string& text, DWORD* value) {
  if (text.empty()) return E_INVALIDARG;
  unsigned long long v = 0;
  bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
  for (std::size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    int d = hex ? HexValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    if (d < 0) return E_INVALIDARG;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    // Tested after each digit, so v stays far below the 64-bit limit; "4294967296" is refused,
    // "4294967295" passes.
    if (v > 0xFFFFFFFFull) return E_INVALIDARG;
  }
  *value = static_cast<DWORD>(v);
  return S_OK;
}

// Two hex digits make a byte: "0aFF" gives 0x0A, 0xFF. Empty text is valid and gives no bytes.
HRESULT ParseBinary(const std::u16string& text, std::vector<BYTE>* bytes) {
  if (text.size() % 2) return E_INVALIDARG;
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return E_INVALIDARG;
    bytes->push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return S_OK;
}

// Expands and parses the value once more, since CheckKey keeps none of its results.
HRESULT WriteValue(HKEY key, const RegistrarValue& v, const Context& ctx) {
  std::u16string name, data;
  HRESULT hr = ctx.Expand(v.name, &name);
  if (SUCCEEDED(hr)) hr = ctx.Expand(v.data, &data);
  if (FAILED(hr)) return hr;
  LONG e;
  // The stored size counts the terminating zero: "ab" takes (2 + 1) * 2 = 6 bytes.
  if (v.type == REG_SZ) {
    e = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
  } else if (v.type == REG_DWORD) {
    DWORD d = 0;
    if (FAILED(hr = ParseDword(data, &d))) return hr;
    e = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
  } else if (v.type == REG_BINARY) {
    std::vector<BYTE> bytes;
    if (FAILED(hr = ParseBinary(data, &bytes))) return hr;
    e = RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  } else {
    return E_INVALIDARG;
  }
  return e == ERROR_SUCCESS ? S_OK : FromWin32(e);
}

// Every text of the script expands: checked before anything is written.
HRESULT CheckKey(const RegistrarKey& key, const Context& ctx) {
  std::u16string scratch;
  HRESULT hr = ctx.Expand(key.name, &scratch);
  if (FAILED(hr)) return hr;
  // An empty name would make the registry calls act on the parent itself; RegDeleteTreeW would
  // then clear the parent's contents.
  if (scratch.empty()) return E_INVALIDARG;
  for (const RegistrarValue& v : key.values) {
    // The name is expanded before the data because both share scratch, and the parsing below needs
    // the data left in it.
    if (FAILED(hr = ctx.Expand(v.name, &scratch)) || FAILED(hr = ctx.Expand(v.data, &scratch))) return hr;
    DWORD d = 0;
    std::vector<BYTE> bytes;
    if (v.type == REG_DWORD) {
      hr = ParseDword(scratch, &d);
    } else if (v.type == REG_BINARY) {
      hr = ParseBinary(scratch, &bytes);
    } else if (v.type != REG_SZ) {
      hr = E_INVALIDARG;
    }
    if (FAILED(hr)) return hr;
  }
  // The same checks run down the whole tree, so a bad text deep in the script is found before the
  // first write.
  for (const RegistrarKey& k : key.subkeys)
    if (FAILED(hr = CheckKey(k, ctx))) return hr;
  return S_OK;
}

HRESULT RegisterKey(HKEY parent, const RegistrarKey& key, const Context& ctx) {
  std::u16string name;
  HRESULT hr = ctx.Expand(key.name, &name);
  if (FAILED(hr)) return hr;
  // Starts the key afresh, so values and subkeys from an earlier registration do not linger.
  if (key.mode == RegistrarKeyMode::kForceRemove) {
    LONG e = RegDeleteTreeW(parent, name.c_str());
    // With a name given, RegDeleteTreeW removes the named key as well as what lies below it, so
    // ERROR_FILE_NOT_FOUND here counts as done, as it does for a key that was absent from the
    // start.
    if (e == ERROR_SUCCESS) e = RegDeleteKeyW(parent, name.c_str());
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return FromWin32(e);
  }
  // Owns the handle during the recursion; the subkeys are created relative to it.
  RegKey k;
  LONG e = k.Create(parent, name, KEY_ALL_ACCESS);
  if (e != ERROR_SUCCESS) return FromWin32(e);
  for (const RegistrarValue& v : key.values)
    if (FAILED(hr = WriteValue(k.get(), v, ctx))) return hr;
  for (const RegistrarKey& sub : key.subkeys)
    if (FAILED(hr = RegisterKey(k.get(), sub, ctx))) return hr;
  return S_OK;
}

// Asks for subkey 0 and then value 0. An answer other than ERROR_NO_MORE_ITEMS, an error included,
// counts as not empty, so a key in doubt is kept.
bool IsEmpty(HKEY key) {
  char16_t name[256];
  DWORD n = 256;
  if (RegEnumKeyExW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return false;
  // The first call takes n as an in-out count, so it is set again before reuse.
  n = 256;
  return RegEnumValueW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
}

HRESULT UnregisterKey(HKEY parent, const RegistrarKey& key, const Context& ctx) {
  std::u16string name;
  HRESULT hr = ctx.Expand(key.name, &name);
  if (FAILED(hr)) return hr;
  // The key goes with all its contents, whether or not the script lists them; the subkeys of the
  // script need no visit.
  if (key.mode == RegistrarKeyMode::kForceRemove) {
    LONG e = RegDeleteTreeW(parent, name.c_str());
    if (e == ERROR_SUCCESS) e = RegDeleteKeyW(parent, name.c_str());
    return (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) ? S_OK : FromWin32(e);
  }
  // Decided while the key is open but acted on after the block, when the handle has been released.
  bool empty = false;
  {
    RegKey k;
    LONG e = k.Open(parent, name, KEY_ALL_ACCESS);
    if (e == ERROR_FILE_NOT_FOUND) return S_OK;  // gone already
    if (e != ERROR_SUCCESS) return FromWin32(e);
    // Subkeys go first; otherwise the emptiness test below would still see them.
    for (const RegistrarKey& sub : key.subkeys)
      if (FAILED(hr = UnregisterKey(k.get(), sub, ctx))) return hr;
    for (const RegistrarValue& v : key.values) {
      std::u16string valueName;
      if (FAILED(hr = ctx.Expand(v.name, &valueName))) return hr;
      e = RegDeleteValueW(k.get(), valueName.c_str());
      // A value that is already gone is no failure, so unregistering twice succeeds.
      if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return FromWin32(e);
    }
    // Only a kNormal key may go, and only when nothing else has put subkeys or values in it; a
    // kNoRemove key stays even when empty.
    empty = key.mode == RegistrarKeyMode::kNormal && IsEmpty(k.get());
  }
  if (empty) {
    LONG e = RegDeleteKeyW(parent, name.c_str());
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) return FromWin32(e);
  }
  return S_OK;
}

// The key a script root stands for: per-user registration moves HKEY_CLASSES_ROOT.
LONG OpenRoot(HKEY root, bool perUser, RegKey* owner, HKEY* key) {
  // The key returned is borrowed from owner, so owner must live as long as the root is in use. The
  // predefined roots passed through below need no owner.
  if (root == HKEY_CLASSES_ROOT && perUser) {
    LONG e = owner->Create(HKEY_CURRENT_USER, u"Software\\Classes", KEY_ALL_ACCESS);
    *key = owner->get();
    return e;
  }
  if (root != HKEY_CLASSES_ROOT && root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER)
    return ERROR_INVALID_PARAMETER;
  *key = root;
  return ERROR_SUCCESS;
}

}  // namespace

// Traced example: with MODULE standing for a.dll, "%MODULE%,5%%" becomes "a.dll,5%". Inserted
// values are not scanned again, so a percent sign in a value stays as it is. *out is set only on
// success.
HRESULT ExpandRegistrarText(std::u16string_view text, const RegistrarReplacements& classReplacements,
                            const RegistrarReplacements& moduleReplacements, std::u16string* out) {
  std::u16string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      result += text[i];
      continue;
    }
    std::size_t end = text.find(u'%', i + 1);
    // A percent sign without a partner is an error; a literal one has to be doubled.
    if (end == std::u16string_view::npos) return E_INVALIDARG;
    std::u16string_view name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      result += u'%';
    } else {
      // The class table is asked first, so its entry hides one of the same name in the module
      // table.
      const std::u16string* value = Find(classReplacements, name);
      if (!value) value = Find(moduleReplacements, name);
      if (!value) return E_INVALIDARG;
      result += *value;
    }
    // Jumps to the closing percent sign; the loop's ++i then steps past it.
    i = end;
  }
  *out = std::move(result);
  return S_OK;
}

HRESULT ApplyRegistrarScript(const RegistrarScript& script, bool registerIt,
                             const RegistrarReplacements& classReplacements,
                             const RegistrarReplacements& moduleReplacements, bool perUser) {
  Context ctx{classReplacements, moduleReplacements};
  HRESULT hr = S_OK;
  // The full check comes before the root is opened, since per-user opening may itself create a
  // key.
  for (const RegistrarKey& key : script.keys)
    if (FAILED(hr = CheckKey(key, ctx))) return hr;
  // Declared outside the loop because root may be borrowed from it.
  RegKey owner;
  HKEY root = nullptr;
  LONG e = OpenRoot(script.root, perUser, &owner, &root);
  if (e != ERROR_SUCCESS) return FromWin32(e);
  for (const RegistrarKey& key : script.keys) {
    hr = registerIt ? RegisterKey(root, key, ctx) : UnregisterKey(root, key, ctx);
    // The first failure ends the run; keys handled before it stay as they are by then.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Builds CLSID\{clsid}\Implemented Categories with one subkey for each category, and applies or
// removes it.
HRESULT RegisterClassCategories(REFCLSID clsid, const std::vector<GUID>& categories, bool registerIt,
                                bool perUser) {
  // kNormal lets unregistering remove this key once no category is left in it.
  RegistrarKey categoryKey{u"Implemented Categories", RegistrarKeyMode::kNormal, {}, {}};
  for (const GUID& c : categories) categoryKey.subkeys.push_back({detail::GuidText(c), {}, {}, {}});
  // Both outer keys are kNoRemove, so taking the categories out leaves the class's own
  // registration in place.
  RegistrarScript script{HKEY_CLASSES_ROOT,
                         {{u"CLSID", RegistrarKeyMode::kNoRemove, {},
                           {{detail::GuidText(clsid), RegistrarKeyMode::kNoRemove, {}, {categoryKey}}}}}};
  return ApplyRegistrarScript(script, registerIt, {}, {}, perUser);
}

}  // namespace platform
