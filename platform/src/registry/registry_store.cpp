// The registry database on SQLite: connection per process (reopened after a root change or a fork),
// WAL mode and a busy time-out so that the processes of a root share it, every call in one
// transaction.
#include "registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/faults.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "registry_remote.h"

namespace platform::detail {
namespace {

// Serves twice: as SQLite's own wait for a lock, and as the limit for retrying the switch to WAL
// in EnsureOpen. 15000 ms is 15 seconds.
constexpr int kBusyTimeoutMs = 15000;

// Writes each code unit low byte first, whatever the host's byte order, so the stored names do not
// depend on the machine: u"A" (0x0041) becomes the bytes 41 00.
std::string Le(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::u16string FromLe(const void* data, int size) {
  auto* p = static_cast<const unsigned char*>(data);
  std::u16string out;
  // Testing i + 1 drops an odd last byte: 5 bytes give 2 units. With size 0 the pointer is never
  // read, so the null that SQLite returns for an empty blob is fine here.
  for (int i = 0; i + 1 < size; i += 2) out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
  return out;
}

// Upper-cased, UTF-16BE: byte order equals code-unit order.
std::string SortKey(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    // Works on single code units, so the length never changes and a surrogate pair is handled as
    // two separate units.
    c = towupper(c);
    // High byte first makes SQLite's bytewise blob comparison sort correctly: U+0041 (00 41) comes
    // before U+0100 (01 00), while low byte first would compare 41 00 with 00 01 and turn them
    // round.
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

std::string Blob(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  int n = sqlite3_column_bytes(s, column);
  // SQLite returns a null pointer for a zero-length blob, and a std::string must not be built from
  // null.
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::u16string Text16(sqlite3_stmt* s, int column) {
  return FromLe(sqlite3_column_blob(s, column), sqlite3_column_bytes(s, column));
}

// One use of a cached statement: bound, stepped, reset.
class Query {
 public:
  // Borrows the statement from the Prepare cache and never finalizes it. Two live Query objects
  // must not share the same SQL, since they would bind and step one statement between them.
  Query(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Query() {
    // A stepped statement refuses new bindings until it is reset, so the next user of the cached
    // statement depends on this. The reset also ends the read that a half-stepped SELECT holds
    // open.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Query& Int(int index, std::int64_t v) {
    Check(sqlite3_bind_int64(s_, index, v));
    return *this;
  }
  Query& Bytes(int index, std::string_view v) {
    // A null pointer would bind SQL NULL, which the NOT NULL columns reject and which = never
    // matches; "" with length 0 binds an empty blob. SQLITE_TRANSIENT makes SQLite copy the bytes,
    // needed because callers pass temporaries such as SortKey(name) that are gone before Step
    // runs.
    Check(sqlite3_bind_blob(s_, index, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Query& Text(int index, std::string_view v) {
    Check(sqlite3_bind_text(s_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True means a row is ready to read. A plain INSERT, UPDATE or DELETE returns false when it
  // succeeds, so the writers ignore the result and rely on the throw for errors.
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw RegistryIoError(sqlite3_errmsg(db_));
  }
  sqlite3_stmt* get() { return s_; }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw RegistryIoError(sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* s_;
};

// AUTOINCREMENT starts ids at 1 and does not reuse those of deleted rows. So 0 is free to mean
// "not found" and to be the parent of the top keys, and an id kept after its key was deleted never
// names a newer key. The UNIQUE pairs make names unique regardless of case within one parent, and
// their indexes serve the lookups by upname. No foreign keys tie the tables together: deleting a
// key's values is up to DeleteKeys.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  upname BLOB NOT NULL,
  readonly INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent, upname));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  upname BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, upname));
CREATE TABLE IF NOT EXISTS faults(
  operation TEXT NOT NULL,
  keypath BLOB NOT NULL,
  error INTEGER NOT NULL,
  remaining INTEGER NOT NULL);
)sql";

// The database holds every user's hive: it and its WAL and SHM files are private to this process's
// account, and none of them is a link (whoever placed one would choose which file is written).
// SQLite gives the WAL and SHM files the database file's mode, so making the database file right
// suffices for files yet to come; files an older version left readable are narrowed.
void MakePrivate(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw RegistryIoError(file + ": " + std::strerror(errno));
  struct stat st {};
  // Only the file's owner narrows it, and the mask keeps the owner's bits as they are: 0644 & 0700
  // gives 0600.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string side = file + suffix;
    // A missing side file is normal, as SQLite creates them when needed. lstat looks at the name
    // itself, so a link shows up as a link in the next test.
    if (::lstat(side.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) throw RegistryIoError(side + " is not a plain file");
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(side.c_str(), st.st_mode & 0700);
  }
}

// No row has this id: a key that reads as missing.
constexpr KeyId kNoKey = -1;

}  // namespace

// Also true for the superuser and for a folder that cannot be examined, not just for the owner.
// The folder's owner decides, not the database file's.
bool OwnsRootDatabase(const std::string& root) {
  struct stat folder {};
  return ::geteuid() == 0 || ::stat(root.c_str(), &folder) != 0 || folder.st_uid == ::geteuid();
}

std::mutex& RegistryStore::Lock() {
  // Never deleted, so the mutex still works while static destructors run at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

RegistryStore& RegistryStore::Instance() {
  static RegistryStore* store = [] {
    // Inside the initializer of a function-local static, so the listener is added just once,
    // however many threads arrive first.
    AddRootLeaveListener(&RegistryStore::OnRootLeave);
    return new RegistryStore;
  }();
  return *store;
}

void RegistryStore::OnRootLeave() {
  // Waits for a running Transaction, which holds this mutex for its whole life. The mutex is not
  // recursive, so a thread must not leave the root while it has a Transaction open.
  std::lock_guard<std::mutex> guard(Lock());
  Instance().Close();
}

void RegistryStore::Close() {
  remote_ = false;
  // Statements go before the connection: sqlite3_close_v2 would keep it alive until the last of
  // them is finalized.
  for (auto& [sql, s] : statements_) sqlite3_finalize(s);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void RegistryStore::Exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The text is copied before the message is freed.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw RegistryIoError(text);
  }
}

// The cache owns what this returns, and Close finalizes it, so callers must neither finalize a
// statement nor keep it across a Close.
sqlite3_stmt* RegistryStore::Prepare(const char* sql) {
  for (auto& [text, s] : statements_) {
    if (text == sql) return s;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    throw RegistryIoError(sqlite3_errmsg(db_));
  }
  statements_.emplace_back(sql, s);
  return s;
}

void RegistryStore::EnsureOpen() {
  long pid = static_cast<long>(::getpid());
  if (db_ && pid_ != pid) {
    // A forked child must not use its parent's connection: leave it and open its own.
    statements_.clear();
    // Both are dropped without finalize or close, so the Close() further down finds nothing of the
    // parent's to release.
    db_ = nullptr;
  }
  // In remote mode db_ stays null, so this test fails and each call works out the ownership and
  // fetches the fixed ids again.
  if (db_ && generation_ == RootGeneration()) return;
  Close();
  // Read before the root is examined: if the root changes during the opening, the numbers differ
  // at the next call and the database is reopened.
  generation_ = RootGeneration();
  pid_ = pid;
  if (!PrepareMachineRoot(nullptr)) throw RegistryIoError("the machine root cannot be used");
  // The root checked, its real path: only the file's own name is refused as a link (SQLite would
  // refuse a link anywhere in the path, such as a home folder reached through one).
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(MachineRootHostPath(), ec);
  if (ec) throw RegistryIoError("the machine root cannot be resolved: " + ec.message());
  const std::string root = real.string();
  // The database holds every user's hive: another account's process reads what it may through
  // platformd, and changes nothing.
  if (!OwnsRootDatabase(root)) {
    const registry_remote::FixedKeys fixed = registry_remote::Fixed();
    machine_ = fixed.machine;
    users_ = fixed.users;
    software_ = fixed.software;
    wow64_ = fixed.wow64;
    classes_ = fixed.classes;
    system_ = fixed.system;
    // Set last, so that a throw from Fixed() leaves remote_ false, as Close() set it.
    remote_ = true;
    return;
  }
  std::string file = root + "/registry.sqlite";
  // Must come before SQLite opens the file: closing any descriptor of a file drops the process's
  // POSIX locks on it, and SQLite keeps such locks.
  MakePrivate(file);
  // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so whoever touches db_
  // must hold Lock().
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and the error text belongs to
    // it; it is copied before Close() frees it.
    std::string text = db_ ? sqlite3_errmsg(db_) : "cannot open";
    Close();
    throw RegistryIoError(text);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // Switching to WAL needs a moment alone with the file; another process may be doing the same.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) break;
      // Only a lock held elsewhere is worth another try. The deadline is tested after a failed
      // attempt, so at least one is made.
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline) {
        throw RegistryIoError(sqlite3_errmsg(db_));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // This setting belongs to the connection, so each opening repeats it. With WAL, NORMAL does
    // not sync at every commit: a power cut may lose the latest ones but does not damage the file.
    // Flush forces them into the database file.
    Exec("PRAGMA synchronous=NORMAL");
    // Mostly the schema and the fixed keys are there: a read finds them without taking the write
    // lock that every other process's open would then wait for.
    if (FindFixedKeys()) return;
    // Takes the write lock before looking. When two processes open a new database together, the
    // second waits here and then finds the first one's rows through Child instead of inserting
    // them twice.
    Exec("BEGIN IMMEDIATE");
    try {
      Exec(kSchema);
      auto fixed = [this](KeyId parent, std::u16string_view name) {
        KeyId id = Child(parent, name);
        return id ? id : CreateChild(parent, name);
      };
      // Parents come before children, as each call needs the id that an earlier one stored.
      machine_ = fixed(0, u"HKEY_LOCAL_MACHINE");
      users_ = fixed(0, u"HKEY_USERS");
      software_ = fixed(machine_, u"SOFTWARE");
      wow64_ = fixed(software_, u"WOW6432Node");
      classes_ = fixed(software_, u"Classes");
      system_ = fixed(machine_, u"SYSTEM");
      Exec("COMMIT");
    } catch (...) {
      // Called directly, not through Exec, because a throw here would replace the error being
      // passed on.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (...) {
    // Leaves db_ null. Otherwise the next EnsureOpen would see a connection of the right process
    // and generation, return early and work with fixed ids that were never set.
    Close();
    throw;
  }
}

bool RegistryStore::FindFixedKeys() {
  // One read transaction shows all the lookups the same state of the database.
  Exec("BEGIN");
  try {
    bool found = false;
    {
      // Asked first because preparing Child's SELECT fails while the keys table is absent. The
      // block ends this query before COMMIT.
      Query tables(db_, Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals','faults')"));
      found = tables.Step() && sqlite3_column_int64(tables.get(), 0) == 3;
    }
    // The chain stops at the first key that is missing, so a false result can leave some ids set
    // and others stale; EnsureOpen then assigns all six again.
    if (found) found = (machine_ = Child(0, u"HKEY_LOCAL_MACHINE")) != 0;
    if (found) found = (users_ = Child(0, u"HKEY_USERS")) != 0;
    if (found) found = (software_ = Child(machine_, u"SOFTWARE")) != 0;
    if (found) found = (wow64_ = Child(software_, u"WOW6432Node")) != 0;
    if (found) found = (classes_ = Child(software_, u"Classes")) != 0;
    if (found) found = (system_ = Child(machine_, u"SYSTEM")) != 0;
    Exec("COMMIT");
    return found;
  } catch (const RegistryIoError&) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
}

RegistryStore::Transaction::Transaction() : lock_(Lock()), store_(&Instance()) {
  store_->EnsureOpen();
  // IMMEDIATE takes the write lock at the start, even for reads, so a later write cannot fail
  // because another process wrote in between. In remote mode there is no transaction, and several
  // reads need not show one state.
  if (!store_->remote_) store_->Exec("BEGIN IMMEDIATE");
}

RegistryStore::Transaction::~Transaction() {
  // Undoes everything when Commit was not reached, as when an exception unwinds the scope. db_ is
  // null in remote mode, where nothing was begun.
  if (!done_ && store_->db_) sqlite3_exec(store_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool RegistryStore::Flush() {
  // Must not be called by a thread that has a Transaction open, since that already holds this
  // mutex.
  std::lock_guard<std::mutex> guard(Lock());
  RegistryStore& store = Instance();
  store.EnsureOpen();
  if (store.remote_) return true;  // nothing of this process's to write
  // TRUNCATE waits (busy time-out) for writers and readers of other processes to let go.
  return sqlite3_wal_checkpoint_v2(store.db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

void RegistryStore::Transaction::Commit() {
  if (done_) return;
  done_ = true;
  if (!store_->remote_) store_->Exec("COMMIT");
}

// Each writing method calls this first, so in remote mode it throws before the null db_ is used.
void RegistryStore::Writable() const {
  if (remote_) throw RegistryWriteDenied();
}

bool RegistryStore::IsFixed(KeyId id) const {
  return id == machine_ || id == users_ || id == software_ || id == wow64_ || id == classes_ ||
         id == system_;
}

// Matches one whole name and does not split paths at backslashes. "software" and "SOFTWARE" give
// the same sort key and so the same id; 0 means there is no such key. Pass parent 0 for the top
// keys.
KeyId RegistryStore::Child(KeyId parent, std::u16string_view name) {
  if (remote_) return registry_remote::Child(parent, SortKey(name));
  Query q(db_, Prepare("SELECT id FROM keys WHERE parent=?1 AND upname=?2"));
  q.Int(1, parent).Bytes(2, SortKey(name));
  return q.Step() ? sqlite3_column_int64(q.get(), 0) : 0;
}

// Expects that Child found nothing: a name that differs only in case breaks UNIQUE(parent, upname)
// and throws. The parent's existence is not checked.
KeyId RegistryStore::CreateChild(KeyId parent, std::u16string_view name) {
  Writable();
  Query q(db_, Prepare("INSERT INTO keys(parent, name, upname) VALUES(?1, ?2, ?3)"));
  q.Int(1, parent).Bytes(2, Le(name)).Bytes(3, SortKey(name));
  q.Step();
  // SQLite keeps this id per connection, so inserts by other processes cannot change it.
  return sqlite3_last_insert_rowid(db_);
}

bool RegistryStore::Exists(KeyId id) {
  if (remote_) return registry_remote::Key(id).exists;
  Query q(db_, Prepare("SELECT 1 FROM keys WHERE id=?1"));
  q.Int(1, id);
  return q.Step();
}

bool RegistryStore::ReadOnly(KeyId id) {
  if (remote_) return registry_remote::Key(id).readOnly;
  Query q(db_, Prepare("SELECT readonly FROM keys WHERE id=?1"));
  q.Int(1, id);
  // A key that does not exist reads as writable, so ask Exists where that matters.
  return q.Step() && sqlite3_column_int(q.get(), 0) != 0;
}

// Only stores the flag. SetValue, CreateChild and the deletions do not consult it; callers ask
// ReadOnly.
void RegistryStore::SetReadOnly(KeyId id, bool readOnly) {
  Writable();
  Query q(db_, Prepare("UPDATE keys SET readonly=?2 WHERE id=?1"));
  q.Int(1, id).Int(2, readOnly ? 1 : 0);
  q.Step();
}

std::u16string RegistryStore::Name(KeyId id) {
  if (remote_) {
    const std::string name = registry_remote::Key(id).name;
    return FromLe(name.data(), static_cast<int>(name.size()));
  }
  Query q(db_, Prepare("SELECT name FROM keys WHERE id=?1"));
  q.Int(1, id);
  return q.Step() ? Text16(q.get(), 0) : std::u16string();
}

bool RegistryStore::HasChildren(KeyId id) {
  if (remote_) return registry_remote::Key(id).hasChildren;
  Query q(db_, Prepare("SELECT 1 FROM keys WHERE parent=?1 LIMIT 1"));
  q.Int(1, id);
  return q.Step();
}

std::vector<ChildKey> RegistryStore::Children(KeyId id) {
  if (remote_) {
    std::vector<ChildKey> out;
    for (const auto& c : registry_remote::Children(id))
      out.push_back({c.sortKey, FromLe(c.name.data(), static_cast<int>(c.name.size())), c.id});
    return out;
  }
  Query q(db_, Prepare("SELECT upname, name, id FROM keys WHERE parent=?1 ORDER BY upname"));
  q.Int(1, id);
  std::vector<ChildKey> out;
  while (q.Step()) out.push_back({Blob(q.get(), 0), Text16(q.get(), 1), sqlite3_column_int64(q.get(), 2)});
  return out;
}

std::vector<KeyId> RegistryStore::Subtree(KeyId id) {
  if (remote_) {
    std::vector<KeyId> out{id};
    // out grows while it is walked, so the loop uses an index; push_back would invalidate
    // iterators. If 5 has children 7 and 9, and 7 has 8, the result is 5, 7, 9, 8.
    for (std::size_t i = 0; i < out.size(); ++i)
      for (const auto& c : registry_remote::Children(out[i])) out.push_back(c.id);
    return out;
  }
  // The given id is in the result even if no such key exists. UNION ALL yields no repeats because
  // each key has one parent. There is no ORDER BY, so callers should not count on the order.
  Query q(db_, Prepare("WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                       "SELECT keys.id FROM keys JOIN sub ON keys.parent=sub.id) SELECT id FROM sub"));
  q.Int(1, id);
  std::vector<KeyId> out;
  while (q.Step()) out.push_back(sqlite3_column_int64(q.get(), 0));
  return out;
}

bool RegistryStore::GetValue(KeyId key, std::u16string_view name, StoredValue* value) {
  if (remote_) {
    registry_remote::ValueRow row;
    if (!registry_remote::Value(key, SortKey(name), &row)) return false;
    *value = {FromLe(row.name.data(), static_cast<int>(row.name.size())), row.type, std::move(row.data)};
    return true;
  }
  Query q(db_, Prepare("SELECT name, type, data FROM vals WHERE key=?1 AND upname=?2"));
  q.Int(1, key).Bytes(2, SortKey(name));
  // On false, value keeps what it held.
  if (!q.Step()) return false;
  value->name = Text16(q.get(), 0);
  value->type = static_cast<DWORD>(sqlite3_column_int64(q.get(), 1));
  value->data = Blob(q.get(), 2);
  return true;
}

void RegistryStore::SetValue(KeyId key, std::u16string_view name, DWORD type, std::string_view data) {
  Writable();
  // A rewritten value keeps its row, so its place in the creation order, and its name's case.
  Query q(db_, Prepare("INSERT INTO vals(key, name, upname, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                       "ON CONFLICT(key, upname) DO UPDATE SET type=excluded.type, data=excluded.data"));
  // The conflict is found through the sort key: writing "PATH" after "Path" updates the one row,
  // which is still called "Path".
  q.Int(1, key).Bytes(2, Le(name)).Bytes(3, SortKey(name)).Int(4, type).Bytes(5, data);
  q.Step();
}

bool RegistryStore::DeleteValue(KeyId key, std::u16string_view name) {
  Writable();
  Query q(db_, Prepare("DELETE FROM vals WHERE key=?1 AND upname=?2"));
  q.Int(1, key).Bytes(2, SortKey(name));
  q.Step();
  // Counts the rows of the latest write on this connection, so no other write may come between it
  // and Step.
  return sqlite3_changes(db_) > 0;
}

std::vector<StoredValue> RegistryStore::Values(KeyId key) {
  if (remote_) {
    std::vector<StoredValue> out;
    for (auto& v : registry_remote::Values(key))
      out.push_back({FromLe(v.name.data(), static_cast<int>(v.name.size())), v.type, std::move(v.data)});
    return out;
  }
  // Ids rise with each insert, so this is creation order. A value that was deleted and set again
  // gets a new id and moves to the end.
  Query q(db_, Prepare("SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id"));
  q.Int(1, key);
  std::vector<StoredValue> out;
  while (q.Step()) {
    out.push_back({Text16(q.get(), 0), static_cast<DWORD>(sqlite3_column_int64(q.get(), 1)),
                   Blob(q.get(), 2)});
  }
  return out;
}

// Deletes just the keys listed. To remove a key with its descendants pass the result of Subtree,
// or the children stay behind with a parent that is gone.
void RegistryStore::DeleteKeys(const std::vector<KeyId>& ids) {
  Writable();
  for (KeyId id : ids) {
    DeleteValues(id);
    Query q(db_, Prepare("DELETE FROM keys WHERE id=?1"));
    q.Int(1, id);
    q.Step();
  }
}

void RegistryStore::DeleteValues(KeyId key) {
  Writable();
  Query q(db_, Prepare("DELETE FROM vals WHERE key=?1"));
  q.Int(1, key);
  q.Step();
}

KeyId RegistryStore::UserHive(std::u16string_view sid) {
  KeyId hive = Child(users_, sid);
  if (hive) return hive;
  // Not 0, because 0 is the parent of the top keys: a lookup below it could find
  // HKEY_LOCAL_MACHINE.
  if (remote_) return kNoKey;  // a hive this process may not see, or none: nothing is found in it
  hive = CreateChild(users_, sid);
  // The inner call runs first, and its id becomes the parent: a new hive starts with
  // Software\Classes.
  CreateChild(CreateChild(hive, u"Software"), u"Classes");
  return hive;
}

bool RegistryStore::FaultFires(std::string_view operation, std::u16string_view keyPath, DWORD* error) {
  if (ShouldFail(operation, keyPath, error)) return true;
  if (remote_) return false;  // the database's own rules are the owner's tests'
  // The oldest matching rule wins. operation is bound as text and keypath as a blob, like their
  // columns, since SQLite never treats text and a blob as equal.
  Query q(db_, Prepare("SELECT rowid, error, remaining FROM faults WHERE operation=?1 AND keypath=?2 "
                       "ORDER BY rowid LIMIT 1"));
  q.Text(1, operation).Bytes(2, SortKey(keyPath));
  if (!q.Step()) return false;
  std::int64_t row = sqlite3_column_int64(q.get(), 0);
  *error = static_cast<DWORD>(sqlite3_column_int64(q.get(), 1));
  std::int64_t remaining = sqlite3_column_int64(q.get(), 2);
  // A count of 2 fires twice: the first time it drops to 1, the second time the row is deleted. A
  // stored -1 skips this and fires every time. The change is part of the caller's transaction, so
  // a rollback restores the count.
  if (remaining > 0) {
    Query u(db_, Prepare(remaining == 1 ? "DELETE FROM faults WHERE rowid=?1"
                                        : "UPDATE faults SET remaining=remaining-1 WHERE rowid=?1"));
    u.Int(1, row);
    u.Step();
  }
  return true;
}

void RegistryStore::AddFault(std::string_view operation, std::u16string_view keyPath, DWORD error,
                             int count) {
  Writable();
  Query q(db_, Prepare("INSERT INTO faults(operation, keypath, error, remaining) VALUES(?1, ?2, ?3, ?4)"));
  // Every negative count is stored as -1, meaning no limit. The path is kept only as its sort key,
  // so rules match regardless of case.
  q.Text(1, operation).Bytes(2, SortKey(keyPath)).Int(3, error).Int(4, count < 0 ? -1 : count);
  q.Step();
}

void RegistryStore::ClearFaults() {
  Writable();
  Exec("DELETE FROM faults");
}

}  // namespace platform::detail
