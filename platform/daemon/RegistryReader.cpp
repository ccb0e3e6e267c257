/*
 * Answers read requests on the registry's SQLite database for connected clients. Handle opens the
 * database if it is not open yet, decodes the request, runs a prepared statement and writes the
 * reply. For reads of keys and values, Visible decides whether the caller may see the key by
 * walking from it up to the top level. A key that is hidden gets the same reply as one that does
 * not exist. Id 0 stands for no key, and is also the parent of the top-level keys.
 */
#include "RegistryReader.h"

#include <sqlite3.h>

#include "Accounts.h"
#include "messages.h"
#include "platform/base.h"

namespace platformd {

using namespace platform;  // Windows error numbers
using wire::Op;

namespace {

// A statement run once: bound, stepped row by row, finalized.
class Statement {
 public:
  // A failed prepare leaves s_ null. Binding then does nothing and Step returns false, so such a
  // query reads like one without rows.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return s_ != nullptr; }
  Statement& Int(int index, std::int64_t v) {
    if (s_) sqlite3_bind_int64(s_, index, v);
    return *this;
  }
  Statement& Bytes(int index, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers bind temporaries such as the
    // result of SortKey, which are gone by the time Step runs.
    if (s_) sqlite3_bind_blob(s_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // False at the end of the rows and also on an error or a busy timeout. Column and Blob may be
  // called only after a Step that returned true.
  bool Step() { return s_ && sqlite3_step(s_) == SQLITE_ROW; }
  std::int64_t Column(int i) const { return sqlite3_column_int64(s_, i); }
  std::string Blob(int i) const {
    // SQLite returns a null pointer for NULL and for a blob of length zero; both become an empty
    // string. The length is asked for after the pointer, so that it belongs to the same
    // representation.
    const void* p = sqlite3_column_blob(s_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The registry's sort key of an ASCII name: upper-cased UTF-16BE.
std::string SortKey(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    // The high byte goes first so that comparing the bytes gives the order of the UTF-16 units.
    // u"ab" becomes the bytes 00 41 00 42.
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

}  // namespace

RegistryReader::~RegistryReader() {
  if (db_) sqlite3_close_v2(db_);
}

// The daemon runs in the root's folder. The database is made by the processes that write it;
// until one has, there is nothing to read.
bool RegistryReader::Open() {
  if (db_) return true;
  // A read-only open does not create a missing file, so this fails until a writer has made the
  // database.
  if (sqlite3_open_v2("registry.sqlite", &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it has to be closed.
    // Resetting the pointer lets the next request try again.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }
  // A read that meets a writer's lock waits up to five seconds before its step fails.
  sqlite3_busy_timeout(db_, 5000);
  return true;
}

// Finds a child by name under parent, with 0 as the parent for the top level. Returns 0 when there
// is no such key.
std::int64_t RegistryReader::Fixed(std::int64_t parent, const char16_t* name) {
  Statement q(db_, "SELECT id FROM keys WHERE parent=?1 AND upname=?2");
  q.Int(1, parent).Bytes(2, SortKey(name));
  return q.Step() ? q.Column(0) : 0;
}

bool RegistryReader::Visible(std::int64_t key, const Caller& caller) {
  if (caller.admin) return true;
  const std::int64_t users = Fixed(0, u"HKEY_USERS");
  const std::string own = SortKey(AccountSid(caller.uid));
  // Up the tree: a hive on the way must be the caller's.
  for (int depth = 0; depth < 512; ++depth) {
    Statement q(db_, "SELECT parent, upname FROM keys WHERE id=?1");
    q.Int(1, key);
    if (!q.Step()) return false;
    const std::int64_t parent = q.Column(0);
    // Reached the top level without passing a hive. For HKEY_LOCAL_MACHINE\SOFTWARE the first step
    // finds the machine key as parent, the second finds 0 and returns true. HKEY_USERS itself is
    // visible in the same way.
    if (parent == 0) return true;
    // The key is a direct child of HKEY_USERS, so its name decides for everything below it. The
    // whole name must equal the caller's SID; a name that only begins with it does not match.
    if (parent == users) return q.Blob(1) == own;
    key = parent;
  }
  return false;
}

std::uint32_t RegistryReader::Handle(Op op, const Caller& caller, wire::Reader& in, wire::Writer& reply) {
  if (!Open()) return ERROR_FILE_NOT_FOUND;
  switch (op) {
    case Op::kRegFixed: {
      const std::int64_t machine = Fixed(0, u"HKEY_LOCAL_MACHINE"), users = Fixed(0, u"HKEY_USERS");
      const std::int64_t software = Fixed(machine, u"SOFTWARE");
      const auto id = [](std::int64_t key) { return static_cast<std::uint64_t>(key); };
      wire::Write(reply, wire::RegFixed::Reply{.machine = id(machine),
                                               .users = id(users),
                                               .software = id(software),
                                               .wow6432Node = id(Fixed(software, u"WOW6432Node")),
                                               .classes = id(Fixed(software, u"Classes")),
                                               .system = id(Fixed(machine, u"SYSTEM"))});
      // The other keys may be absent and are then answered as 0; only a missing machine or users
      // root fails the request.
      return machine && users ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    case Op::kRegChild: {
      const wire::RegChild r = wire::Read<wire::RegChild>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      Statement q(db_, "SELECT id FROM keys WHERE parent=?1 AND upname=?2");
      q.Int(1, static_cast<std::int64_t>(r.parent)).Bytes(2, r.sortKey);
      const std::int64_t child = q.Step() ? q.Column(0) : 0;
      // The child is tested, not the parent: HKEY_USERS is visible to a plain account although the
      // hives of other accounts below it are not.
      const bool seen = child && Visible(child, caller);
      wire::Write(reply, wire::RegChild::Reply{.child = seen ? static_cast<std::uint64_t>(child) : 0});
      return ERROR_SUCCESS;
    }
    case Op::kRegKey: {
      const auto key = static_cast<std::int64_t>(wire::Read<wire::RegKey>(in).key);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      Statement q(db_, "SELECT readonly, name, EXISTS(SELECT 1 FROM keys AS c WHERE c.parent=keys.id) "
                       "FROM keys WHERE id=?1");
      q.Int(1, key);
      // For an admin Visible returns true without looking the key up, so it is Step that finds out
      // whether the key exists.
      if (!Visible(key, caller) || !q.Step()) {
        wire::Write(reply, wire::RegKey::Reply{.exists = false, .readOnly = false, .name = "", .hasChildren = false});
      } else {
        wire::Write(reply, wire::RegKey::Reply{.exists = true,
                                               .readOnly = q.Column(0) != 0,
                                               .name = q.Blob(1),
                                               .hasChildren = q.Column(2) != 0});
      }
      return ERROR_SUCCESS;
    }
    case Op::kRegChildren: {
      const auto key = static_cast<std::int64_t>(wire::Read<wire::RegChildren>(in).key);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      wire::RegChildren::Reply listed{.children = {}};
      if (Visible(key, caller)) {
        Statement q(db_, "SELECT upname, name, id FROM keys WHERE parent=?1 ORDER BY upname");
        q.Int(1, key);
        while (q.Step()) {
          // Tested for each child, so a plain account that lists HKEY_USERS gets at most its own
          // hive.
          if (Visible(q.Column(2), caller))
            listed.children.push_back(
                {.sortKey = q.Blob(0), .name = q.Blob(1), .key = static_cast<std::uint64_t>(q.Column(2))});
        }
      }
      wire::Write(reply, listed);
      return ERROR_SUCCESS;
    }
    case Op::kRegValues: {
      const auto key = static_cast<std::int64_t>(wire::Read<wire::RegValues>(in).key);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      wire::RegValues::Reply listed{.values = {}};
      if (Visible(key, caller)) {
        Statement q(db_, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id");
        q.Int(1, key);
        while (q.Step())
          listed.values.push_back(
              {.name = q.Blob(0), .type = static_cast<std::uint32_t>(q.Column(1)), .data = q.Blob(2)});
      }
      wire::Write(reply, listed);
      return ERROR_SUCCESS;
    }
    case Op::kRegValue: {
      const wire::RegValue r = wire::Read<wire::RegValue>(in);
      if (!in.ok()) return ERROR_INVALID_PARAMETER;
      const auto key = static_cast<std::int64_t>(r.key);
      Statement q(db_, "SELECT name, type, data FROM vals WHERE key=?1 AND upname=?2");
      q.Int(1, key).Bytes(2, r.sortKey);
      // A missing value is an answer, not an error: the request succeeds with found set to false,
      // as it does for a hidden key.
      if (Visible(key, caller) && q.Step()) {
        wire::Write(reply, wire::RegValue::Reply{.found = true,
                                                 .name = q.Blob(0),
                                                 .type = static_cast<std::uint32_t>(q.Column(1)),
                                                 .data = q.Blob(2)});
      } else {
        wire::Write(reply, wire::RegValue::Reply{.found = false, .name = "", .type = 0, .data = ""});
      }
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace platformd
