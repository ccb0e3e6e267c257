// The registry as an account reads it that may not open its file: the file holds every user's
// hive, so it stays private to the root's owner and the daemon answers reads of the machine's keys
// and of the account's own hive. Nothing is written through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ObjectTable.h"  // Caller
#include "wire.h"

struct sqlite3;

namespace platformd {

class RegistryReader {
 public:
  explicit RegistryReader(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  ~RegistryReader();
  RegistryReader(const RegistryReader&) = delete;
  RegistryReader& operator=(const RegistryReader&) = delete;

  std::uint32_t Handle(wire::Op op, const Caller& caller, wire::Reader& in, wire::Writer& reply);

 private:
  bool Open();
  // False for a key below HKEY_USERS that is not the caller's own hive (or is missing).
  bool Visible(std::int64_t key, const Caller& caller);
  std::int64_t Fixed(std::int64_t parent, const char16_t* name);

  std::function<void(const std::string&)> log_;
  sqlite3* db_ = nullptr;
};

}  // namespace platformd
