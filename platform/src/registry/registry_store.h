// The registry database: one SQLite file under the machine root, opened by each process of the
// root's owner (and the superuser); a process of another account reads it through platformd.
//
// Keys form a tree of rows (hive roots have parent 0); names are stored as UTF-16LE and, for lookups
// and ordering, upper-cased as UTF-16BE so that byte order is code-unit order. Values keep their row
// order, which is their creation order. All names and data are bound as parameters.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::detail {

// A database failure inside a transaction; the API answers ERROR_REGISTRY_IO_FAILED.
struct RegistryIoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
// A change asked of a registry this process only reads (through platformd); the API answers
// ERROR_ACCESS_DENIED, every other catcher of database failures its failure.
struct RegistryWriteDenied : RegistryIoError {
  RegistryWriteDenied() : RegistryIoError("the registry is read through platformd") {}
};

using KeyId = std::int64_t;

struct ChildKey {
  std::string upname;  // sort key
  std::u16string name;
  KeyId id;
};

struct StoredValue {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

// True when this process's account may open the database of the root at `root` (a host path): the
// superuser and the root's owner. Any other account is itself there (its SID from its uid).
bool OwnsRootDatabase(const std::string& root);

class RegistryStore {
 public:
  // The process's store, locked for one transaction (BEGIN IMMEDIATE) on the current root's database.
  // Rolled back unless committed.
  class Transaction {
   public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    RegistryStore& store() { return *store_; }
    void Commit();

   private:
    std::unique_lock<std::mutex> lock_;
    RegistryStore* store_;
    bool done_ = false;
  };

  // Writes everything committed into the database file itself, leaving the WAL empty; false when
  // other processes held it too long or the database failed. Throws RegistryIoError when the
  // database cannot be opened.
  static bool Flush();

  // Fixed keys of every database.
  KeyId machine() const { return machine_; }
  KeyId users() const { return users_; }
  KeyId software() const { return software_; }
  KeyId wow64() const { return wow64_; }
  KeyId classes() const { return classes_; }
  bool IsFixed(KeyId id) const;

  KeyId Child(KeyId parent, std::u16string_view name);
  KeyId CreateChild(KeyId parent, std::u16string_view name);
  bool Exists(KeyId id);
  bool ReadOnly(KeyId id);
  void SetReadOnly(KeyId id, bool readOnly);
  std::u16string Name(KeyId id);
  bool HasChildren(KeyId id);
  std::vector<ChildKey> Children(KeyId id);
  // The key and all keys below it.
  std::vector<KeyId> Subtree(KeyId id);

  bool GetValue(KeyId key, std::u16string_view name, StoredValue* value);
  void SetValue(KeyId key, std::u16string_view name, DWORD type, std::string_view data);
  bool DeleteValue(KeyId key, std::u16string_view name);
  std::vector<StoredValue> Values(KeyId key);

  // Deletes the keys (with their values); the caller passes whole subtrees.
  void DeleteKeys(const std::vector<KeyId>& ids);
  void DeleteValues(KeyId key);

  // The hive of a SID under HKEY_USERS, made (with Software\Classes) when missing.
  KeyId UserHive(std::u16string_view sid);

  // A fault rule of the database for (operation, key path): true with *error when it fires.
  bool FaultFires(std::string_view operation, std::u16string_view keyPath, DWORD* error);
  void AddFault(std::string_view operation, std::u16string_view keyPath, DWORD error, int count);
  void ClearFaults();

 private:
  friend class Transaction;
  RegistryStore() = default;
  void EnsureOpen();
  // In a read transaction: true with the fixed keys' ids when the schema and they are all there.
  bool FindFixedKeys();
  void Close();
  void Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);

  // Reads go through platformd and changes are refused: the root is another account's.
  bool remote_ = false;
  void Writable() const;
  sqlite3* db_ = nullptr;
  unsigned generation_ = 0;
  long pid_ = 0;
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
  KeyId machine_ = 0, users_ = 0, software_ = 0, wow64_ = 0, classes_ = 0, system_ = 0;

  static std::mutex& Lock();
  static RegistryStore& Instance();
  static void OnRootLeave();
};

}  // namespace platform::detail
