// Every message between libplatform and platformd, declared once: its op number, the part of the
// daemon that handles it, its fields in wire order and the fields of its reply. The daemon
// dispatches and names requests from this table and writes its notices from it; the client writes
// requests and reads replies and notices from it (messages.h), so the two ends cannot drift apart.
//
// Field kinds: U8, U32, I32, U64; Str (u32 count of UTF-16 units, then the units); Bytes (u32 count
// of bytes, then the bytes); Data (bytes as long as a request frame allows); Blob (as long as a
// reply frame allows); List<F...> (u32 n, then n
// entries of the fields F...); Status (the fields of a ServiceStatus); Info (the fields of an
// ObjectInfo). (NoReply) marks messages never answered: requests posted with id 0, and notices.
#pragma once

#include <cstdint>

namespace platformd::wire {

// The part of the daemon that handles a message; kNotice ones go from the daemon to a client.
enum class Handler : std::uint8_t {
  kConnection,  // the connection itself (Daemon.cpp)
  kSessions,    // the session table (Daemon.cpp)
  kObjects,     // named objects, mappings and processes (ObjectTable.h)
  kPresence,    // present devices (Presence.h)
  kServices,    // the service manager (ServiceManager.h)
  kClasses,     // running class objects of local servers (ClassTable.h)
  kRegistry,    // reads of the registry for accounts that may not open its file (RegistryReader.h)
  kNotice,      // sent by the daemon, read by the client's reader thread
};

namespace field {
struct U8;
struct U32;
struct I32;
struct U64;
struct Str;
struct Bytes;
struct Data;
struct Blob;
template <class... F>
struct List;
struct Status;
struct Info;
}  // namespace field

template <class... F>
struct Fields {};
struct NoReply {};

// X(name, op number, handler, fields, reply). Service handles are u64 values of the service
// manager's own table; a class id is Bytes of its 16 GUID bytes.
// clang-format off
#define PLATFORMD_MESSAGES(X)                                                                      \
  /* hello: protocol version, session (0xFFFFFFFF: the console's), the user SID -> client id,   \
     the session granted */                                                                    \
  X(Hello,             2,   kConnection, (U32, U32, Str),            (U64, U32))                   \
  X(Ping,              3,   kConnection, (),                         ())                           \
  /* the connection's session for later creates and opens */                                   \
  X(SetClientSession,  4,   kConnection, (U32),                      ())                           \
  /* the connection's handles close and its devices go now, as at its end */                   \
  X(Goodbye,           5,   kConnection, (),                         ())                           \
  /* user SID: the connection's user for later creates */                                      \
  X(SetClientUser,     6,   kConnection, (Str),                      ())                           \
  /* name, manual reset, initially set, has descriptor, inheritable -> handle */               \
  X(CreateEvent,       10,  kObjects,    (Str, U8, U8, U8, U8),      (U64))                        \
  /* name, initial count, maximum, has descriptor, inheritable -> handle */                    \
  X(CreateSemaphore,   11,  kObjects,    (Str, I32, I32, U8, U8),    (U64))                        \
  /* kind, access, name, acting user SID (empty: the connection's own rights) -> handle; a     \
     mapping is answered as CreateMapping is */                                                \
  X(OpenObject,        12,  kObjects,    (U8, U32, Str, Str),        (U64))                        \
  /* name, size, has descriptor, inheritable -> handle, size; the memory's descriptor travels  \
     with the reply */                                                                         \
  X(CreateMapping,     13,  kObjects,    (Str, U64, U8, U8),         (U64, U64))                   \
  /* pid, access -> handle */                                                                  \
  X(OpenProcess,       14,  kObjects,    (U32, U32),                 (U64))                        \
  /* handle, exit code: records the code, then kills the process */                            \
  X(TerminateProcess,  15,  kObjects,    (U64, U32),                 ())                           \
  /* pid, exit code of a child, kept unless the child recorded one */                          \
  X(RecordChildExit,   16,  kObjects,    (U32, U32),                 ())                           \
  X(Close,             20,  kObjects,    (U64),                      ())                           \
  X(SetEvent,          21,  kObjects,    (U64),                      ())                           \
  X(ResetEvent,        22,  kObjects,    (U64),                      ())                           \
  /* handle, count -> previous count */                                                        \
  X(Release,           23,  kObjects,    (U64, I32),                 (I32))                        \
  /* handle -> signalled (and taken) */                                                        \
  X(TryAcquire,        24,  kObjects,    (U64),                      (U8))                         \
  /* handle: Signalled notices while watched */                                                \
  X(Watch,             25,  kObjects,    (U64),                     (NoReply))                    \
  X(Unwatch,           26,  kObjects,    (U64),                     (NoReply))                    \
  /* handle -> pid, ended, has exit code, exit code */                                         \
  X(ProcessState,      27,  kObjects,    (U64),                      (U32, U8, U8, U32))           \
  /* this process's own exit code */                                                           \
  X(RecordExitCode,    28,  kObjects,    (U32),                      ())                           \
  /* -> known, console session, sessions (id, user name, user SID) */                          \
  X(GetSessions,       30,  kSessions,   (),                         (U8, U32, List<U32, Str, Str>)) \
  /* console session, sessions (id, user name, user SID) */                                    \
  X(SetSessions,       31,  kSessions,   (U32, List<U32, Str, Str>), ())                           \
  X(SetConsoleSession, 32,  kSessions,   (U32),                      ())                           \
  /* interface path, instance id, device socket, notice name */                                \
  X(Plug,              40,  kPresence,   (Str, Str, Bytes, Str),     ())                           \
  /* interface path, notice name (empty: the plug's) */                                        \
  X(Unplug,            41,  kPresence,   (Str, Str),                 ())                           \
  /* -> devices (interface path, instance id, device socket) */                                \
  X(ListDevices,       42,  kPresence,   (),                         (List<Str, Str, Bytes>))      \
  /* interface path -> interface path, instance id, device socket */                           \
  X(LookupDevice,      43,  kPresence,   (Str),                      (Str, Str, Bytes))            \
  /* on: DeviceNotice notices while on */                                                      \
  X(Listen,            44,  kPresence,   (U8),                       ())                           \
  X(ListObjects,       50,  kObjects,    (),                         (List<Info>))                 \
  /* name, fail creates, fail opens (both 0: allow again) */                                   \
  X(DenyName,          51,  kObjects,    (Str, U8, U8),              ())                           \
  /* the daemon stops after replying */                                                        \
  X(Shutdown,          52,  kConnection, (),                         ())                           \
  /* a watched handle became signalled */                                                      \
  X(Signalled,         60,  kNotice,     (U64),                     (NoReply))                    \
  /* arrival, device interface name */                                                         \
  X(DeviceNotice,      61,  kNotice,     (U8, Str),                 (NoReply))                    \
  /* to a dispatcher: control id, control, event type, event data */                           \
  X(ServiceControl,    62,  kNotice,     (U32, U32, U32, Data),     (NoReply))                    \
  /* access -> manager handle, service keys to delete */                                       \
  X(ScmOpenManager,    70,  kServices,   (U32),                      (U64, List<Str>))             \
  /* manager, name, access, create -> service handle */                                        \
  X(ScmOpenService,    71,  kServices,   (U64, Str, U32, U8),        (U64))                        \
  /* handle -> delete the key, service name */                                                 \
  X(ScmClose,          72,  kServices,   (U64),                      (U8, Str))                    \
  X(ScmStatus,         73,  kServices,   (U64),                      (Status))                     \
  /* handle, control, event type, event data, sent as the system -> status, once the service \
     answered */                                                                               \
  X(ScmControl,        74,  kServices,   (U64, U32, U32, Bytes, U8), (Status))                     \
  /* handle -> delete the key, service name */                                                 \
  X(ScmDelete,         75,  kServices,   (U64),                      (U8, Str))                    \
  /* handle, program, arguments, environment, directory */                                     \
  X(ScmStart,          76,  kServices,   (U64, Bytes, List<Bytes>, List<Bytes>, Bytes), ())        \
  /* service name: the caller is the dispatcher of the service it was started as */            \
  X(ScmConnect,        77,  kServices,   (Str),                      ())                           \
  /* status (its pid ignored) -> delete the key, service name */                               \
  X(ScmSetStatus,      78,  kServices,   (Status),                   (U8, Str))                    \
  /* control id, result */                                                                     \
  X(ScmControlDone,    79,  kServices,   (U32, U32),                (NoReply))                    \
  /* service name -> current status, reports */                                                \
  X(ScmTimeline,       80,  kServices,   (Str),                      (Status, List<Status>))       \
  /* deliver: controls reach services in pending states */                                     \
  X(ScmPendingControls, 81, kServices,   (U8),                       ())                           \
  /* class id, cookie, endpoint, suspended */                                                  \
  X(RegisterClass,     120, kClasses,    (Bytes, U32, Bytes, U8),    ())                           \
  /* -> classes published now */                                                               \
  X(ResumeClasses,     121, kClasses,    (),                         (U32))                        \
  /* cookie */                                                                                 \
  X(RevokeClass,       122, kClasses,    (U32),                      ())                           \
  /* class id -> pid, endpoint (published classes only) */                                     \
  X(LookupClass,       123, kClasses,    (Bytes),                    (U32, Bytes))                 \
  /* -> classes (class id, pid, suspended, cookie, endpoint) */                                \
  X(ListClasses,       124, kClasses,    (),                         (List<Bytes, U32, U8, U32, Bytes>)) \
  /* pid -> session, user SID of that connected process */                                     \
  X(ProcessSession,    125, kClasses,    (U32),                      (U32, Str))                   \
  /* the registry read for an account that may not open its file: a key is its row id, names \
     travel as stored (UTF-16LE) and are looked up by their sort keys; keys of other users'    \
     hives read as missing -> HKLM, HKU, SOFTWARE, WOW6432Node, Classes, SYSTEM */             \
  X(RegFixed,          130, kRegistry,   (),                         (U64, U64, U64, U64, U64, U64)) \
  /* parent, sort key -> child (0: none) */                                                    \
  X(RegChild,          131, kRegistry,   (U64, Bytes),               (U64))                        \
  /* key -> exists, read-only, name, has children */                                           \
  X(RegKey,            132, kRegistry,   (U64),                      (U8, U8, Bytes, U8))          \
  /* key -> children (sort key, name, key) */                                                  \
  X(RegChildren,       133, kRegistry,   (U64),                      (List<Bytes, Bytes, U64>))    \
  /* key -> values (name, type, data) in creation order */                                     \
  X(RegValues,         134, kRegistry,   (U64),                      (List<Blob, U32, Blob>))      \
  /* key, sort key -> found, name, type, data */                                               \
  X(RegValue,          135, kRegistry,   (U64, Blob),                (U8, Blob, U32, Blob))
// clang-format on

}  // namespace platformd::wire
