// RegKey: the owner of one open registry key, with typed reads and writes.
#include <cstring>

#include "platform/registry.h"

namespace platform {

// Owns one registry handle and turns raw value bytes into checked types. Open, Create, move
// assignment and the destructor go through Close, so a held handle is released before key_ is
// replaced. Typed reads run through QueryBinary, which fits the buffer to the value; QueryDword
// and QueryString then check the type and length it reports. Results are Win32 error codes, and a
// stored value of the wrong shape gives ERROR_INVALID_DATA.
RegKey::~RegKey() { Close(); }

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    key_ = other.release();
  }
  return *this;
}

LONG RegKey::Open(HKEY parent, std::u16string_view subKey, REGSAM access) {
  // Runs before parent is used, so parent must not be the handle this object already holds.
  Close();
  // RegOpenKeyExW needs a terminating null, which a string_view need not have; the copy supplies
  // it.
  std::u16string name(subKey);
  return RegOpenKeyExW(parent, name.c_str(), 0, access, &key_);
}

LONG RegKey::Create(HKEY parent, std::u16string_view subKey, REGSAM access, DWORD* disposition) {
  Close();
  std::u16string name(subKey);
  return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                         &key_, disposition);
}

void RegKey::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

LONG RegKey::QueryBinary(std::u16string_view name, std::vector<BYTE>* value, DWORD* type) const {
  std::u16string n(name);
  DWORD t = 0, size = 0;
  LONG rc = RegQueryValueExW(key_, n.c_str(), nullptr, &t, nullptr, &size);
  // The value may change between the size query and the read: ask again while it grows.
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    value->assign(size, 0);
    // got goes in as the buffer's size and comes back as the value's: if 8 bytes became 20 in
    // between, the call gives ERROR_MORE_DATA with got 20, and the next round allocates 20.
    DWORD got = size;
    rc = RegQueryValueExW(key_, n.c_str(), nullptr, &t, value->empty() ? nullptr : value->data(), &got);
    if (rc == ERROR_SUCCESS) {
      value->resize(got);
      if (type) *type = t;
      return ERROR_SUCCESS;
    }
    size = got;
  }
  return rc;
}

LONG RegKey::QueryDword(std::u16string_view name, DWORD* value) const {
  std::vector<BYTE> data;
  DWORD type = 0;
  LONG rc = QueryBinary(name, &data, &type);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_INVALID_DATA;
  std::memcpy(value, data.data(), sizeof(DWORD));
  return ERROR_SUCCESS;
}

LONG RegKey::QueryString(std::u16string_view name, std::u16string* value) const {
  std::vector<BYTE> data;
  DWORD type = 0;
  LONG rc = QueryBinary(name, &data, &type);
  if (rc != ERROR_SUCCESS) return rc;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || data.size() % 2 != 0) return ERROR_INVALID_DATA;
  value->clear();
  for (size_t i = 0; i < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // Stored text may lack a terminator or carry bytes after it: 41 00 00 00 42 00 gives "A".
    if (c == 0) break;
    value->push_back(c);
  }
  return ERROR_SUCCESS;
}

LONG RegKey::SetDword(std::u16string_view name, DWORD value) {
  std::u16string n(name);
  BYTE bytes[sizeof(DWORD)];
  std::memcpy(bytes, &value, sizeof bytes);
  return RegSetValueExW(key_, n.c_str(), 0, REG_DWORD, bytes, sizeof bytes);
}

LONG RegKey::SetString(std::u16string_view name, std::u16string_view value, DWORD type) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  std::u16string n(name);
  std::u16string text(value);
  // The size counts the terminating null: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  return RegSetValueExW(key_, n.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace platform
