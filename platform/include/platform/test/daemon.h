// Test hooks of platformd: inspection and control of named objects, other processes, sessions and
// device presence.
//
// The daemon of a machine root starts on the first use of the root and stops by itself shortly
// after its last client leaves (TempRoot's end makes this process leave). StopDaemon stops it at
// once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base.h"
#include "platform/sync.h"

namespace platform::test {

enum class NamedKind { kEvent, kSemaphore, kMapping };

struct NamedObjectInfo {
  std::u16string name;  // "Global\<name>" or "Session\<id>\<name>"
  NamedKind kind = NamedKind::kEvent;
  bool manualReset = false;
  bool signalled = false;   // events; semaphores: count > 0
  LONG count = 0;           // semaphores
  LONG maximum = 0;         // semaphores
  ULONGLONG size = 0;       // mappings
  DWORD handleCount = 0;    // handles of every process together
  DWORD creatorProcessId = 0;
  ULONGLONG creatorClient = 0;  // the creating connection (a ForeignProcess has its own)
  bool hasDescriptor = false;
  bool inheritable = false;
};

// Every named object of the root, ordered by name, read without consuming any signal. False when
// the daemon cannot be reached.
PLATFORM_API bool ListNamedObjects(std::vector<NamedObjectInfo>* objects);
// The object under a full name as listed ("Global\x", "Session\1\x"); false when absent.
PLATFORM_API bool FindNamedObject(std::u16string_view listedName, NamedObjectInfo* info);

// Creation (Create... of an existing or new object) or opening (Open...) of `name`, exactly as the
// caller passes it, fails with ERROR_ACCESS_DENIED while set.
PLATFORM_API void FailNamedObject(std::u16string_view name, bool failCreate, bool failOpen);

// The session this process's named objects live in (default: PLATFORM_SESSION_ID, else the
// console session at the first use). Takes effect for objects created or opened after it.
PLATFORM_API void SetProcessSession(DWORD sessionId);

// Another process, as far as platformd can tell: its own connection, session and handles. Handles
// it gives are ordinary handles of this process's table (wait, set, close them as usual) whose
// daemon side belongs to the other process: Exit() (or the destructor) drops all of them at once,
// as the death of a process does.
class PLATFORM_API ForeignProcess {
 public:
  // sessionId NO_CONSOLE_SESSION: the console session. userSid: the user it runs as (empty: this
  // process's).
  explicit ForeignProcess(DWORD sessionId = 0xFFFFFFFFu, std::u16string_view userSid = {});
  ~ForeignProcess();
  ForeignProcess(const ForeignProcess&) = delete;
  ForeignProcess& operator=(const ForeignProcess&) = delete;

  HANDLE CreateEventW(BOOL manualReset, BOOL initialState, LPCWSTR name);
  HANDLE CreateSemaphoreW(LONG initialCount, LONG maximumCount, LPCWSTR name);
  HANDLE OpenEventW(DWORD desiredAccess, LPCWSTR name);
  HANDLE OpenSemaphoreW(DWORD desiredAccess, LPCWSTR name);
  HANDLE CreateFileMappingW(DWORD size, LPCWSTR name);
  // The connection's id, as NamedObjectInfo::creatorClient shows it.
  ULONGLONG ClientId() const;
  // Drops the connection and every handle it holds; later calls fail with ERROR_INVALID_HANDLE.
  void Exit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The console session (NO_CONSOLE_SESSION for none) of system.h's SetConsoleSession is kept by
// platformd; so is the session table.

// Plugs a simulated device as `owner` would: by this process, so it goes when this process does.
// noticeName chooses the letter case of the arrival notice (empty: interfacePath as given).
PLATFORM_API bool PlugDevice(std::u16string_view interfacePath, std::u16string_view instanceId,
                             std::string_view socketPath, std::u16string_view noticeName = {});
PLATFORM_API bool UnplugDevice(std::u16string_view interfacePath, std::u16string_view noticeName = {});

// Puts the platformd client back as the source of named events and semaphores, after a test
// installed a provider of its own (detail::SetNamedObjectProvider).
PLATFORM_API void RestoreDaemonNamedObjects();

// Stops the current root's daemon now and waits (bounded) until it has gone; every handle on its
// objects in every process becomes dead. True when it stopped (or none ran).
PLATFORM_API bool StopDaemon();
// True when a daemon serves the current root (asks it, without starting one).
PLATFORM_API bool DaemonRunning();
// The host process id of the daemon that serves the current root (asked without starting one), 0
// when none does; a test kills it to see what its loss does to the processes of the root.
PLATFORM_API DWORD DaemonProcessId();

}  // namespace platform::test
