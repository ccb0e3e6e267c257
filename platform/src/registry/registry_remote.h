// The registry read through platformd, for a process whose account may not open the database
// (the root is another account's): rows as the database holds them, names as stored (UTF-16LE)
// and looked up by their sort keys. Every call throws RegistryIoError when platformd cannot answer.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "registry_store.h"

namespace platform::detail::registry_remote {

struct FixedKeys {
  KeyId machine = 0, users = 0, software = 0, wow64 = 0, classes = 0, system = 0;
};
struct KeyRow {
  bool exists = false;
  bool readOnly = false;
  bool hasChildren = false;
  std::string name;
};
struct ChildRow {
  std::string sortKey;
  std::string name;
  KeyId id = 0;
};
struct ValueRow {
  std::string name;
  DWORD type = 0;
  std::string data;
};

FixedKeys Fixed();
KeyId Child(KeyId parent, const std::string& sortKey);
KeyRow Key(KeyId id);
std::vector<ChildRow> Children(KeyId id);
std::vector<ValueRow> Values(KeyId id);
bool Value(KeyId id, const std::string& sortKey, ValueRow* value);

}  // namespace platform::detail::registry_remote
