// Threads: CreateThread, exit codes, TerminateThread emulation, ids and the thread registry.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/faults.h"
#include "platform/test/threads.h"
#include "platform/thread.h"
#include "thread_state.h"

namespace platform {
namespace detail {
namespace {

// Process-wide thread bookkeeping, guarded by `lock`. The map holds weak references, so being
// listed does not keep a thread's state alive.
struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::weak_ptr<ThreadState>> threads;
  // How many of the coming CreateThread calls still get an unresponsive thread.
  int unresponsiveNext = 0;
  bool unresponsiveAtStart = false;
  std::condition_variable parkedForEver;  // nobody notifies it
  int parked = 0;
};

Registry& Threads() {
  static Registry* registry = new Registry;  // never destroyed: parked threads outlive main
  return *registry;
}

DWORD OsThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// The calling thread's state. It is released by a thread-exit key, which runs after every C++
// thread_local destructor, so their platform calls still find the thread's state.
thread_local std::shared_ptr<ThreadState>* t_current = nullptr;

// Ends a thread's binding, on that thread: from the exit key, or earlier from Unbind.
void ReleaseState(void* holder) {
  auto* state = static_cast<std::shared_ptr<ThreadState>*>(holder);
  if (t_current == state) t_current = nullptr;
  DropThreadQueue(**state);
  {
    Registry& r = Threads();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.threads.find((*state)->id);
    // t_current is already null here, so a CurrentThread() call made while the queue was dropped
    // would have bound a fresh state under this same id. The comparison leaves such an entry in
    // place.
    if (it != r.threads.end() && it->second.lock() == *state) r.threads.erase(it);
  }
  delete state;
}

pthread_key_t ExitKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, &ReleaseState);
    return k;
  }();
  return key;
}

// Unlike CurrentThread, makes no state: null for a thread that has not been bound.
ThreadState* Current() { return t_current ? t_current->get() : nullptr; }

// Must run on the thread being bound, since the id is that of the caller.
void Bind(std::shared_ptr<ThreadState> state) {
  state->id = OsThreadId();
  Registry& r = Threads();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.threads[state->id] = state;
  }
  t_current = new std::shared_ptr<ThreadState>(std::move(state));
  // A non-null value is what makes pthreads run ReleaseState when the thread exits.
  pthread_setspecific(ExitKey(), t_current);
}

// A thread made by CreateThread leaves before its handle is signalled, so that a waiter that
// sees the end finds no queue left to post to.
void Unbind() {
  if (!t_current) return;
  // Cleared first, or the exit key would release the same holder a second time.
  pthread_setspecific(ExitKey(), nullptr);
  ReleaseState(t_current);
}

// What a thread handle refers to. Once ended it stays signalled: TryAcquire consumes nothing, so
// any number of waits succeed.
class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

  bool TryAcquire() override {
    std::lock_guard<std::mutex> guard(lock_);
    return ended_;
  }

  // The first end wins: a terminated thread keeps the code given to TerminateThread.
  bool Finish(DWORD code) {
    {
      // Test and change share one lock, so when RunThread and TerminateThread race, one of them
      // records its code and the other gets false.
      std::lock_guard<std::mutex> guard(lock_);
      if (ended_) return false;
      ended_ = true;
      exitCode_ = code;
    }
    NotifyWaiters();
    return true;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> guard(lock_);
    return exitCode_;
  }

  ThreadState& State() { return *state_; }

 private:
  std::mutex lock_;
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  // Shared, so TerminateThread can still reach the state after the thread has dropped its own
  // reference.
  std::shared_ptr<ThreadState> state_;
};

// Carries the new thread's id back to CreateThread; 0 means it has not been bound yet.
struct StartLatch {
  std::mutex lock;
  std::condition_variable ready;
  DWORD id = 0;
};

// Body of a created thread. It binds and publishes its id before running `start`, so by the time
// CreateThread returns the thread can be found by id.
void RunThread(std::shared_ptr<ThreadObject> self, std::shared_ptr<ThreadState> state,
               std::shared_ptr<StartLatch> latch, bool parkAtStart, LPTHREAD_START_ROUTINE start,
               LPVOID parameter) {
  Bind(state);
  {
    std::lock_guard<std::mutex> guard(latch->lock);
    latch->id = state->id;
  }
  latch->ready.notify_all();
  latch.reset();
  // After the latch, so that CreateThread still returns for a thread that parks at once.
  if (parkAtStart) Park();
  DWORD result = start(parameter);
  EnterPlatformCall();  // terminated while running its own code: it ends without a result
  Unbind();
  self->Finish(result);
}

}  // namespace

ThreadState& CurrentThread() {
  // Adopts threads that CreateThread did not make, such as the main thread, on their first use of
  // the platform.
  if (!t_current) Bind(std::make_shared<ThreadState>());
  return **t_current;
}

// Null both for an unknown id and for an entry whose state is already gone.
std::shared_ptr<ThreadState> FindThread(DWORD id) {
  Registry& r = Threads();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.threads.find(id);
  return it == r.threads.end() ? nullptr : it->second.lock();
}

void Park() {
  Registry& r = Threads();
  std::unique_lock<std::mutex> guard(r.lock);
  ++r.parked;
  // Waiting gives up the registry lock, so other threads go on using it; the loop swallows
  // spurious wake-ups.
  for (;;) r.parkedForEver.wait(guard);
}

void EnterPlatformCall() {
  ThreadState* s = Current();
  if (s && s->terminated.load(std::memory_order_acquire)) Park();
}

// An unresponsive thread parks here but not in EnterPlatformCall: it goes on running and making
// other calls until it first waits.
void EnterPlatformWait() {
  ThreadState* s = Current();
  if (s && (s->terminated.load(std::memory_order_acquire) ||
            s->unresponsive.load(std::memory_order_acquire)))
    Park();
}

}  // namespace detail

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    DWORD* threadId) {
  detail::EnterPlatformCall();
  if (attributes != nullptr || stackSize != 0 || flags != 0 || start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (detail::ShouldFail("CreateThread", u"", &error)) {
    SetLastError(error);
    return nullptr;
  }
  auto state = std::make_shared<detail::ThreadState>();
  auto object = std::make_shared<detail::ThreadObject>(state);
  auto latch = std::make_shared<detail::StartLatch>();
  bool parkAtStart = false;
  {
    detail::Registry& r = detail::Threads();
    std::lock_guard<std::mutex> guard(r.lock);
    // After MakeNextThreadsUnresponsive(2, ...), the next two calls take the count to 1 and 0 and
    // mark their threads; the third finds 0 and makes a normal one.
    if (r.unresponsiveNext > 0) {
      --r.unresponsiveNext;
      state->unresponsive = true;
      parkAtStart = r.unresponsiveAtStart;
    }
  }
  try {
    std::thread(detail::RunThread, object, state, latch, parkAtStart, start, parameter).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD id;
  {
    std::unique_lock<std::mutex> guard(latch->lock);
    // The predicate covers a thread that stored its id before this wait began, when the
    // notification has already passed.
    latch->ready.wait(guard, [&] { return latch->id != 0; });
    id = latch->id;
  }
  if (threadId) *threadId = id;
  return detail::AddHandle(object, THREAD_ALL_ACCESS);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  detail::EnterPlatformCall();
  auto object = detail::LookupHandleAs<detail::ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

// Does not kill the thread: it is marked, and parks at its next platform call or on waking from a
// wait. Its handle is signalled at once, even while its own code still runs.
BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
  detail::EnterPlatformCall();
  auto object = detail::LookupHandleAs<detail::ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  detail::ThreadState& state = object->State();
  if (object->Finish(exitCode)) {
    // Stored before the wake-up, so that the wait loop finds the mark when it looks again.
    state.terminated.store(true, std::memory_order_release);
    detail::DiscardThreadQueue(state.id);
    state.wake.Notify();  // out of any wait it is in, into the park
  }
  // A thread that terminates itself does not return, even when its end was already recorded.
  if (&state == detail::Current()) detail::Park();
  return TRUE;
}

DWORD GetCurrentThreadId() { return detail::CurrentThread().id; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

namespace test {

// Takes effect when the thread next enters a wait; one under way is not woken.
BOOL MakeThreadUnresponsive(DWORD threadId) {
  auto state = detail::FindThread(threadId);
  if (!state) return FALSE;
  state->unresponsive.store(true, std::memory_order_release);
  return TRUE;
}

// Replaces the remaining count instead of adding to it. Threads already marked stay so, also after
// ClearUnresponsiveThreads.
void MakeNextThreadsUnresponsive(int count, bool atStart) {
  detail::Registry& r = detail::Threads();
  std::lock_guard<std::mutex> guard(r.lock);
  r.unresponsiveNext = count;
  r.unresponsiveAtStart = atStart;
}

void ClearUnresponsiveThreads() { MakeNextThreadsUnresponsive(0, false); }

int ParkedThreadCount() {
  detail::Registry& r = detail::Threads();
  std::lock_guard<std::mutex> guard(r.lock);
  // A running total: a parked thread does not leave, so the number does not go down.
  return r.parked;
}

}  // namespace test
}  // namespace platform
