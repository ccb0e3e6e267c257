/*
 * Prefers the id from the caller's identity; failure or id 0 keeps the argument.
 */
#include "CallerProcess.h"

#include "platform/caller_identity.h"

using namespace platform;

DWORD CallerProcessId(DWORD suppliedProcessId) {
  CallerIdentity identity;
  if (GetCallerIdentity(&identity) && identity.processId != 0) return identity.processId;
  return suppliedProcessId;
}
