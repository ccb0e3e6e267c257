// Named events and semaphores shared between processes (served by platformd).
//
// CreateEventW and CreateSemaphoreW (sync.h) create or open a named object when given a name:
// a new object answers last error 0, an existing one of the same kind a handle to it and
// ERROR_ALREADY_EXISTS (the other arguments are then ignored). Names:
//   "Global\" + name   the machine-wide namespace;
//   "Local\" + name or a name without prefix   the namespace of the calling process's session.
// Names are compared exactly (case-sensitive). A "\" after the prefix fails with
// ERROR_PATH_NOT_FOUND; an empty name after the prefix with ERROR_INVALID_PARAMETER. Events,
// semaphores and file mappings share one namespace: a name held by another kind fails with
// ERROR_INVALID_HANDLE. An object exists while any process holds a handle to it; a process that
// ends closes its handles. Security attributes are recorded (descriptor present, inheritable) and
// not enforced; bInheritHandle must be FALSE.
#pragma once

#include "platform/base.h"
#include "platform/sync.h"

namespace platform {

// access: any combination of SYNCHRONIZE, EVENT_MODIFY_STATE (SEMAPHORE_MODIFY_STATE) and the
// ALL_ACCESS masks (else ERROR_INVALID_PARAMETER); inheritHandle must be FALSE. Missing name: NULL
// and ERROR_FILE_NOT_FOUND. The handle carries exactly the rights asked for: SetEvent through a
// SYNCHRONIZE-only handle fails with ERROR_ACCESS_DENIED.
PLATFORM_API HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
PLATFORM_API HANDLE OpenSemaphoreW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

}  // namespace platform
