// The list of opened driver objects (g_lst_Devices) with the holds of the calls that use them.
//
// A busy mark is kept as the number of calls holding the object: an ordinary call takes a free
// object only, a forced call takes it whatever its holders, and every call drops its own hold at its
// end, so a forced call never ends another call's hold. A close waits until only its own hold is
// left before it destroys the object. A read waits (bounded) for forced calls alone to end: the
// device notice of an unplug holds the object with one for a moment, and a read refused beside it
// would end the job with no result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "IScannerLLD.h"
#include "platform/sync.h"
#include "tt35ld/DriverErrorCodes.h"

class CDeviceRegistry {
 public:
  CDeviceRegistry();
  ~CDeviceRegistry();
  CDeviceRegistry(const CDeviceRegistry&) = delete;
  CDeviceRegistry& operator=(const CDeviceRegistry&) = delete;

  // LockScannerClass: finds the handle's entry and takes a hold on it. With `waitForForced`, an
  // object that only forced calls hold is waited for, up to kForcedWaitMs.
  LLDError Lock(void* handle, IScannerLLD** object, bool force, bool waitForForced = false);
  // UnlockScannerClass: drops one hold (never below none); `forced` as the hold was taken.
  LLDError Unlock(IScannerLLD* object, bool forced = false);
  static constexpr unsigned kForcedWaitMs = 10000;
  // Appends a newly opened object, not held.
  void Add(IScannerLLD* object);
  // CloseScannerClass: waits until the caller's hold is the only one, then closes, destroys and
  // removes the object; *object becomes null. 0x8003 when it is not listed.
  LLDError Close(IScannerLLD** object);
  // At unload: CloseScanner of every listed object in list order, entries freed, objects kept.
  void CloseAll();
  std::size_t Count();

 private:
  struct Entry {
    IScannerLLD* object;
    unsigned holders;
    unsigned forced;  // of the holders, forced calls
  };
  std::list<Entry>::iterator FindLocked(const void* object);

  platform::CRITICAL_SECTION m_csList;
  std::list<Entry> m_lstEntries;
  // Signalled after every dropped hold, for a close that waits.
  std::mutex m_mtxRelease;
  std::condition_variable m_cvRelease;
  std::uint64_t m_nReleases = 0;
  bool m_bDeleted = false;
};

