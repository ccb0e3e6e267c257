// Critical sections: re-entrant locks owned by one thread at a time.
#include <atomic>
#include <cassert>
#include <mutex>
#include <new>

#include "platform/sync.h"
#include "platform/thread.h"
#include "thread_state.h"

namespace platform {
namespace {

// The mutex does the locking; the owner and the depth are kept beside it so that a leave by the
// wrong thread can be refused, as unlocking a std::recursive_mutex one does not own is undefined.
struct SectionImpl {
  std::recursive_mutex mutex;
  std::atomic<DWORD> owner{0};
  LONG recursion = 0;  // touched by the owner only
};

// The implementation is built inside the caller's own storage, so a standard library with a larger
// mutex must stop the build here.
static_assert(sizeof(SectionImpl) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(SectionImpl) <= alignof(CRITICAL_SECTION));

SectionImpl& Impl(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<SectionImpl*>(section->opaque));
}

// Call with the mutex held. A nested enter stores the same id again and only raises the depth.
void TakeOwnership(SectionImpl& s, DWORD self) {
  s.owner.store(self, std::memory_order_relaxed);
  ++s.recursion;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  detail::EnterPlatformCall();
  new (section->opaque) SectionImpl;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  detail::EnterPlatformCall();
  SectionImpl& s = Impl(section);
  detail::ThreadState& self = detail::CurrentThread();
  s.mutex.lock();
  // Terminated while it waited for the section: it must not return with it.
  if (self.terminated.load(std::memory_order_acquire)) {
    // Released before parking, so that other threads can still get the section.
    s.mutex.unlock();
    detail::Park();
  }
  TakeOwnership(s, self.id);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  detail::EnterPlatformCall();
  SectionImpl& s = Impl(section);
  if (!s.mutex.try_lock()) return FALSE;
  TakeOwnership(s, GetCurrentThreadId());
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  detail::EnterPlatformCall();
  SectionImpl& s = Impl(section);
  // Relaxed order is enough: a thread looks only for its own id, which no other thread stores.
  if (s.owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
    assert(!"LeaveCriticalSection by a thread that does not own the section");
    return;
  }
  // Cleared before the unlock, since afterwards the next owner may already have stored its id.
  // After two enters, the first leave brings the depth to 1 and keeps the owner.
  if (--s.recursion == 0) s.owner.store(0, std::memory_order_relaxed);
  s.mutex.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  detail::EnterPlatformCall();
  Impl(section).~SectionImpl();
}

}  // namespace platform
