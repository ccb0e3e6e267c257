// Every message between libplatform and platformd, declared once: its op number, the part of the
// daemon that handles it, its named fields in wire order and the named fields of its reply. Each
// message becomes a struct of that name (messages.h) with a Reply struct inside; both ends write
// and read them through the code made from this table, so a field cannot go missing or out of
// order at one end only: the client builds a request with designated initializers (a field out of
// order does not compile, a missing one does not either: libplatform and platformd build with
// -Werror=missing-field-initializers) and the daemon reads it by name.
//
// A field is F(name, kind). Kinds: U8, U32, I32, U64; Bool and ObjectKind (one byte); Str (u32
// count of UTF-16 units, then the units, at most kMaxNameUnits); Bytes (u32 count of bytes, then
// the bytes, at most kMaxNameUnits); BytesOf<n> (at most n bytes); Data (bytes as long as a request
// frame allows); Blob (as long as a reply frame allows); List<E> and List<E, n> (u32 count, then
// that many entries of kind E; at most n of them); and the records below, written field by field.
// A value longer than its kind allows, or a list with more entries, fails the request; the bounds
// (kMax...) are in wire.h.
// Messages never answered (requests posted with id 0, and notices) have an empty reply.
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

// R(name, fields): the entries of lists, and the service status, kept as values at both ends.
// clang-format off
#define PLATFORMD_RECORDS(R, F)                                                                    \
  R(SessionEntry, F(id, U32) F(userName, Str) F(userSid, Str))                                     \
  R(DeviceEntry,  F(interfacePath, Str) F(instanceId, Str) F(socket, Bytes))                       \
  R(ClassEntry,   F(clsid, Bytes) F(pid, U32) F(suspended, Bool) F(cookie, U32) F(endpoint, Bytes)) \
  R(KeyEntry,     F(sortKey, Bytes) F(name, Bytes) F(key, U64))                                    \
  R(ValueEntry,   F(name, Blob) F(type, U32) F(data, Blob))                                        \
  /* a service's status as the manager keeps it (SERVICE_STATUS_PROCESS) */                       \
  R(ServiceStatus, F(type, U32) F(state, U32) F(accepted, U32) F(win32ExitCode, U32)               \
                   F(serviceExitCode, U32) F(checkPoint, U32) F(waitHint, U32) F(pid, U32))        \
  /* one named object as the inspection hook lists it; the name as the namespace holds it */     \
  R(ObjectInfo,   F(name, Str) F(kind, ObjectKind) F(manualReset, Bool) F(signalled, Bool)         \
                  F(count, I32) F(maximum, I32) F(size, U64) F(handleCount, U32) F(creatorPid, U32) \
                  F(creatorClient, U64) F(hasDescriptor, Bool) F(inheritable, Bool))
// clang-format on

// X(name, op number, handler, (request fields), (reply fields)). Service handles are u64 values of
// the service manager's own table; service names are checked against its own bound.
// clang-format off
#define PLATFORMD_MESSAGES(X, F)                                                                   \
  /* session 0xFFFFFFFF: the console's; client: the connection's id */                          \
  X(Hello,             2,   kConnection, (F(version, U32) F(session, U32) F(userSid, Str)),        \
                                         (F(client, U64) F(session, U32)))                         \
  X(Ping,              3,   kConnection, (), ())                                                   \
  /* the connection's session for later creates and opens */                                   \
  X(SetClientSession,  4,   kConnection, (F(session, U32)), ())                                    \
  /* the connection's handles close and its devices go now, as at its end */                   \
  X(Goodbye,           5,   kConnection, (), ())                                                   \
  /* the connection's user for later creates */                                                \
  X(SetClientUser,     6,   kConnection, (F(userSid, Str)), ())                                    \
  X(CreateEvent,       10,  kObjects,    (F(name, Str) F(manualReset, Bool) F(initiallySet, Bool)  \
                                          F(hasDescriptor, Bool) F(inheritable, Bool)),            \
                                         (F(handle, U64)))                                         \
  X(CreateSemaphore,   11,  kObjects,    (F(name, Str) F(initialCount, I32) F(maximum, I32)        \
                                          F(hasDescriptor, Bool) F(inheritable, Bool)),            \
                                         (F(handle, U64)))                                         \
  /* acting user SID empty: the connection's own rights; a mapping is answered as CreateMapping \
     is */                                                                                     \
  X(OpenObject,        12,  kObjects,    (F(kind, ObjectKind) F(access, U32) F(name, Str)          \
                                          F(actingUserSid, Str)),                                  \
                                         (F(handle, U64)))                                         \
  /* the memory's descriptor travels with the reply */                                          \
  X(CreateMapping,     13,  kObjects,    (F(name, Str) F(size, U64) F(hasDescriptor, Bool)         \
                                          F(inheritable, Bool)),                                   \
                                         (F(handle, U64) F(size, U64)))                            \
  X(OpenProcess,       14,  kObjects,    (F(pid, U32) F(access, U32)), (F(handle, U64)))           \
  /* records the code, then kills the process */                                               \
  X(TerminateProcess,  15,  kObjects,    (F(handle, U64) F(exitCode, U32)), ())                    \
  /* the exit code of a child, kept unless the child recorded one */                           \
  X(RecordChildExit,   16,  kObjects,    (F(pid, U32) F(exitCode, U32)), ())                       \
  X(Close,             20,  kObjects,    (F(handle, U64)), ())                                     \
  X(SetEvent,          21,  kObjects,    (F(handle, U64)), ())                                     \
  X(ResetEvent,        22,  kObjects,    (F(handle, U64)), ())                                     \
  X(Release,           23,  kObjects,    (F(handle, U64) F(count, I32)), (F(previousCount, I32)))  \
  /* signalled: and taken */                                                                   \
  X(TryAcquire,        24,  kObjects,    (F(handle, U64)), (F(signalled, Bool)))                   \
  /* Signalled notices while watched; never answered */                                        \
  X(Watch,             25,  kObjects,    (F(handle, U64)), ())                                     \
  /* never answered */                                                                         \
  X(Unwatch,           26,  kObjects,    (F(handle, U64)), ())                                     \
  X(ProcessState,      27,  kObjects,    (F(handle, U64)),                                         \
                                         (F(pid, U32) F(ended, Bool) F(hasExitCode, Bool)          \
                                          F(exitCode, U32)))                                       \
  /* this process's own exit code */                                                           \
  X(RecordExitCode,    28,  kObjects,    (F(exitCode, U32)), ())                                   \
  /* the account that made the handle's object, from its creator's kernel user */               \
  X(ObjectOwner,       29,  kObjects,    (F(handle, U64)), (F(owner, Str)))                        \
  X(GetSessions,       30,  kSessions,   (),                                                       \
                                         (F(known, Bool) F(console, U32) F(sessions, List<SessionEntry>))) \
  X(SetSessions,       31,  kSessions,   (F(console, U32) F(sessions, List<SessionEntry, kMaxSessions>)), ()) \
  X(SetConsoleSession, 32,  kSessions,   (F(console, U32)), ())                                    \
  X(Plug,              40,  kPresence,   (F(interfacePath, Str) F(instanceId, Str) F(socket, Bytes) \
                                          F(noticeName, Str)),                                     \
                                         ())                                                       \
  /* notice name empty: the plug's */                                                          \
  X(Unplug,            41,  kPresence,   (F(interfacePath, Str) F(noticeName, Str)), ())           \
  X(ListDevices,       42,  kPresence,   (), (F(devices, List<DeviceEntry>)))                      \
  X(LookupDevice,      43,  kPresence,   (F(interfacePath, Str)), (F(device, DeviceEntry)))        \
  /* DeviceNotice notices while on */                                                          \
  X(Listen,            44,  kPresence,   (F(on, Bool)), ())                                        \
  X(ListObjects,       50,  kObjects,    (), (F(objects, List<ObjectInfo>)))                       \
  /* both false: allow again */                                                                \
  X(DenyName,          51,  kObjects,    (F(name, Str) F(failCreates, Bool) F(failOpens, Bool)), ()) \
  /* the daemon stops after replying */                                                        \
  X(Shutdown,          52,  kConnection, (), ())                                                   \
  /* a watched handle became signalled */                                                      \
  X(Signalled,         60,  kNotice,     (F(handle, U64)), ())                                     \
  /* arrival, device interface name */                                                         \
  X(DeviceNotice,      61,  kNotice,     (F(arrival, Bool) F(name, Str)), ())                      \
  /* to a dispatcher */                                                                        \
  X(ServiceControl,    62,  kNotice,     (F(controlId, U32) F(control, U32) F(eventType, U32)      \
                                          F(eventData, Data)),                                     \
                                         ())                                                       \
  /* keys to delete: of services removed since */                                              \
  X(ScmOpenManager,    70,  kServices,   (F(access, U32)), (F(manager, U64) F(keysToDelete, List<Str>))) \
  X(ScmOpenService,    71,  kServices,   (F(manager, U64) F(name, Str) F(access, U32) F(create, Bool)), \
                                         (F(service, U64)))                                        \
  X(ScmClose,          72,  kServices,   (F(handle, U64)), (F(deleteKey, Bool) F(name, Str)))      \
  X(ScmStatus,         73,  kServices,   (F(handle, U64)), (F(status, ServiceStatus)))             \
  /* system: sent as the system; answered once the service answered */                         \
  X(ScmControl,        74,  kServices,   (F(handle, U64) F(control, U32) F(eventType, U32)         \
                                          F(eventData, BytesOf<kMaxControlData>) F(system, Bool)),  \
                                         (F(status, ServiceStatus)))                               \
  X(ScmDelete,         75,  kServices,   (F(handle, U64)), (F(deleteKey, Bool) F(name, Str)))      \
  X(ScmStart,          76,  kServices,   (F(handle, U64) F(program, BytesOf<kMaxArgumentBytes>)    \
                                          F(arguments, List<BytesOf<kMaxArgumentBytes>, kMaxArguments>) \
                                          F(environment, List<BytesOf<kMaxArgumentBytes>, kMaxArguments>) \
                                          F(directory, BytesOf<kMaxArgumentBytes>)),               \
                                         ())                                                       \
  /* the caller is the dispatcher of the service it was started as */                          \
  X(ScmConnect,        77,  kServices,   (F(name, Str)), ())                                       \
  /* the status's pid is ignored */                                                            \
  X(ScmSetStatus,      78,  kServices,   (F(status, ServiceStatus)), (F(deleteKey, Bool) F(name, Str))) \
  /* never answered */                                                                         \
  X(ScmControlDone,    79,  kServices,   (F(controlId, U32) F(result, U32)), ())                   \
  /* the current status and every status reported */                                          \
  X(ScmTimeline,       80,  kServices,   (F(name, Str)), (F(now, ServiceStatus) F(reports, List<ServiceStatus>))) \
  /* deliver: controls reach services in pending states */                                     \
  X(ScmPendingControls, 81, kServices,   (F(deliver, Bool)), ())                                   \
  X(RegisterClass,     120, kClasses,    (F(clsid, BytesOf<kGuidBytes>) F(cookie, U32)             \
                                          F(endpoint, BytesOf<kMaxEndpoint>) F(suspended, Bool)),  \
                                         ())                                                       \
  X(ResumeClasses,     121, kClasses,    (), (F(published, U32)))                                  \
  X(RevokeClass,       122, kClasses,    (F(cookie, U32)), ())                                     \
  /* published classes only */                                                                 \
  X(LookupClass,       123, kClasses,    (F(clsid, BytesOf<kGuidBytes>)), (F(pid, U32) F(endpoint, Bytes))) \
  X(ListClasses,       124, kClasses,    (), (F(classes, List<ClassEntry>)))                       \
  /* of that connected process */                                                              \
  X(ProcessSession,    125, kClasses,    (F(pid, U32)), (F(session, U32) F(userSid, Str)))         \
  /* the registry read for an account that may not open its file: a key is its row id, names \
     travel as stored (UTF-16LE) and are looked up by their sort keys; keys of other users'    \
     hives read as missing */                                                                  \
  X(RegFixed,          130, kRegistry,   (),                                                       \
                                         (F(machine, U64) F(users, U64) F(software, U64)           \
                                          F(wow6432Node, U64) F(classes, U64) F(system, U64)))     \
  /* child 0: none */                                                                          \
  X(RegChild,          131, kRegistry,   (F(parent, U64) F(sortKey, Bytes)), (F(child, U64)))      \
  X(RegKey,            132, kRegistry,   (F(key, U64)),                                            \
                                         (F(exists, Bool) F(readOnly, Bool) F(name, Bytes)         \
                                          F(hasChildren, Bool)))                                   \
  X(RegChildren,       133, kRegistry,   (F(key, U64)), (F(children, List<KeyEntry>)))             \
  /* values in creation order */                                                               \
  X(RegValues,         134, kRegistry,   (F(key, U64)), (F(values, List<ValueEntry>)))             \
  X(RegValue,          135, kRegistry,   (F(key, U64) F(sortKey, Data)),                           \
                                         (F(found, Bool) F(name, Blob) F(type, U32) F(data, Blob)))
// clang-format on

}  // namespace platformd::wire
