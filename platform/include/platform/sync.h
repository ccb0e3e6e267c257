// Handles, unnamed events and semaphores, waits and critical sections.
#pragma once

#include "platform/base.h"

namespace platform {

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Access rights.
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002u;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1u;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2u;

constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Closing a handle that is not open fails with ERROR_INVALID_HANDLE.
PLATFORM_API BOOL CloseHandle(HANDLE object);

// Within this process only: both process handles must be GetCurrentProcess() (thread.h).
// Options: DUPLICATE_SAME_ACCESS (else the new handle carries `desiredAccess`), and
// DUPLICATE_CLOSE_SOURCE.
PLATFORM_API BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                  HANDLE* target, DWORD desiredAccess, BOOL inheritHandle,
                                  DWORD options);

// Unnamed events: attributes null and name null. A name goes to the named-object provider; with
// none installed it fails with ERROR_INVALID_PARAMETER.
PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                 BOOL initialState, LPCWSTR name);
PLATFORM_API BOOL SetEvent(HANDLE event);
PLATFORM_API BOOL ResetEvent(HANDLE event);

// 0 <= initialCount <= maximumCount, maximumCount > 0, else ERROR_INVALID_PARAMETER.
PLATFORM_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                                     LONG maximumCount, LPCWSTR name);
// releaseCount <= 0: ERROR_INVALID_PARAMETER; past the maximum: ERROR_TOO_MANY_POSTS, count kept.
PLATFORM_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits on events, semaphores and threads (and what later kinds add). A satisfied wait takes an
// auto-reset event's signal or one semaphore count. Results: WAIT_OBJECT_0 + lowest signalled
// index, WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE for a handle that is not open or not
// waitable, ERROR_ACCESS_DENIED without SYNCHRONIZE). waitAll must be FALSE.
PLATFORM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
PLATFORM_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                          DWORD milliseconds);

// Re-entrant on the owning thread. The storage is opaque; Initialize before use, Delete after.
struct CRITICAL_SECTION {
  alignas(8) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// Leaving a section the calling thread does not own is a programming error: it asserts in debug
// builds and is ignored otherwise.
PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION section);
PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Holds a critical section for its scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& section) : section_(&section) {
    EnterCriticalSection(section_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// Owns a handle and closes it in its destructor. Null and INVALID_HANDLE_VALUE count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return valid(handle_); }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    HANDLE old = handle_;
    handle_ = handle;
    if (valid(old)) CloseHandle(old);
  }

 private:
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  HANDLE handle_ = nullptr;
};

}  // namespace platform
