// Kernel objects behind HANDLE values, and the waits on them.
//
// Every kind of handle (events, semaphores, threads; later named objects served by platformd,
// device files, processes, file mappings) is a KernelObject held by shared_ptr in the process's
// handle table. A wait registers the calling thread's WaitBlock with each object it waits on; an
// object that becomes signalled calls NotifyWaiters(), which wakes those threads at once, so waits
// never poll. The woken thread then asks each object TryAcquire() in handle order.
//
// A new kind plugs in by deriving from KernelObject (or EventObject / SemaphoreObject when
// SetEvent, ResetEvent or ReleaseSemaphore must reach it), implementing TryAcquire(), calling
// NotifyWaiters() whenever it may have become signalled, and handing the object to AddHandle().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base.h"
#include "platform/sync.h"

namespace platform::detail {

// One thread's wake-up point. Notify() bumps the generation; a waiter that read the generation
// before testing its objects sleeps only while it is unchanged, so no signal is lost.
class PLATFORM_API WaitBlock {
 public:
  WaitBlock() = default;
  ~WaitBlock();
  WaitBlock(const WaitBlock&) = delete;
  WaitBlock& operator=(const WaitBlock&) = delete;

  std::uint64_t Generation();
  void Notify();
  // Sleeps until the generation differs from `seen` or the deadline passes (nanoseconds of the
  // steady clock; kNoDeadline for none). True when woken, false on time-out.
  bool WaitChanged(std::uint64_t seen, std::uint64_t deadlineNs);

  // For a thread that waits in poll() on descriptors of its own instead of sleeping here:
  // BeginPoll answers in *fd a descriptor that turns readable at the next Notify (false, and no
  // poll is due, when the generation already differs from `seen`); EndPoll follows every poll.
  bool BeginPoll(std::uint64_t seen, int* fd);
  void EndPoll();

  static constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  int pollFd_ = -1;        // eventfd, made at the first poll
  bool polling_ = false;   // between BeginPoll and EndPoll
  bool signalled_ = false; // pollFd_ was written during this poll
};

class PLATFORM_API KernelObject {
 public:
  KernelObject() = default;
  virtual ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // Kinds that cannot be waited on (file mappings, ...) answer false: a wait on them fails with
  // ERROR_INVALID_HANDLE.
  virtual bool IsWaitable() const { return true; }

  // True when the object is signalled. A kind whose satisfied wait takes the signal (auto-reset
  // event, semaphore) takes it here, atomically against other waiters and signallers.
  virtual bool TryAcquire() = 0;

  // The last handle to the object was closed (waits in progress may still hold a reference).
  virtual void OnLastHandleClosed() {}

  // A wait registers before it first tests the object and unregisters when it ends. Kinds whose
  // signal comes from elsewhere (platformd, a device socket) may override these to watch for it
  // while someone waits; overrides call the base.
  virtual void AddWaiter(WaitBlock* waiter);
  virtual void RemoveWaiter(WaitBlock* waiter);

 protected:
  // Call after the object may have become signalled, without holding the object's own lock.
  void NotifyWaiters();

 private:
  std::mutex waitersLock_;
  std::vector<WaitBlock*> waiters_;
};

// Handle table. Handle values are multiples of 4, never 0 or -1, and not reused (a stale handle
// fails with ERROR_INVALID_HANDLE rather than reaching an unrelated object). `access` is the mask
// of rights the handle carries (SYNCHRONIZE, EVENT_MODIFY_STATE, ...).
PLATFORM_API HANDLE AddHandle(std::shared_ptr<KernelObject> object, DWORD access);
// The object behind a handle, or null (last error untouched) when the handle is not open.
PLATFORM_API std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, DWORD* access = nullptr);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, DWORD* access = nullptr) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle, access));
}

// The kinds SetEvent/ResetEvent and ReleaseSemaphore act on; named objects from platformd derive
// from these too. A failure answers its Win32 error in *error.
class PLATFORM_API EventObject : public KernelObject {
 public:
  virtual bool Set(DWORD* error) = 0;
  virtual bool Reset(DWORD* error) = 0;
};

class PLATFORM_API SemaphoreObject : public KernelObject {
 public:
  // count > 0 (checked by the caller); fails with ERROR_TOO_MANY_POSTS and changes nothing when
  // the count would pass the maximum.
  virtual bool Release(LONG count, LONG* previous, DWORD* error) = 0;
};

// Where named events and semaphores come from. Until a provider is installed (the platformd
// client), Create calls with a name fail with ERROR_INVALID_PARAMETER. A provider sets the last
// error itself (0 for a new object, ERROR_ALREADY_EXISTS for an existing one, ...).
class NamedObjectProvider {
 public:
  virtual ~NamedObjectProvider() = default;
  virtual HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                             LPCWSTR name) = 0;
  virtual HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                                 LONG maximumCount, LPCWSTR name) = 0;
};
PLATFORM_API void SetNamedObjectProvider(NamedObjectProvider* provider);

// A source of input a wait can also end for (the thread's message queue): Ready() is asked after
// the objects; SetWaiter() hands it the waiting thread's WaitBlock to notify, and null at the end.
// A source may also have descriptors the waiting thread polls while it sleeps (a message wait's
// watched sockets): PollDescriptors() answers up to `max` of them before each sleep, and after a
// poll that found fds[i] readable (or broken), Readable(i) lets the source take that input.
struct InputSource {
  virtual ~InputSource() = default;
  virtual bool Ready() = 0;
  virtual void SetWaiter(WaitBlock* waiter) = 0;
  virtual std::size_t PollDescriptors(int* fds, std::size_t max) {
    (void)fds;
    (void)max;
    return 0;
  }
  virtual void Readable(std::size_t index) { (void)index; }
};
// The most descriptors a wait polls for its input source.
constexpr std::size_t kMaxInputDescriptors = 64;

// Lets a wait spend its time on work that may end it, instead of sleeping: a device file's answer
// read off its socket by the very thread that waits for it. Assist is called before each sleep with
// the generation read before the objects were tested; true when it spent time waiting (the objects
// are tested again), false when the caller is to sleep as usual. WaitEnded follows every wait that
// called Assist.
// An assistant that polls takes the input's descriptors into its poll (PollForWait), so a message
// wait keeps taking its input meanwhile.
struct WaitAssistant {
  virtual ~WaitAssistant() = default;
  virtual bool Assist(const std::shared_ptr<KernelObject>* objects, DWORD count, WaitBlock& wake,
                      std::uint64_t seen, std::uint64_t deadlineNs, InputSource* input) = 0;
  virtual void WaitEnded(WaitBlock& wake) = 0;
};
// Installed once (by the first device file opened); never removed.
void SetWaitAssistant(WaitAssistant* assistant);

// One sleep of a waiting thread in poll(): on `own` descriptors (at most kMaxOwnDescriptors, may be
// none), its wake-up descriptor and the input's descriptors, until one is readable or the deadline
// passes; readable input descriptors are handed to the input. With no descriptor of either kind it
// sleeps on the wait block instead. kOwnReady: one of `own` is readable and no input was taken;
// kNotPolled: the generation had already moved from `seen` (or no wake-up descriptor could be
// made); kOther: anything else that may end the wait (woken, input taken, timed out, interrupted),
// with *timedOut set when the deadline has passed.
enum class PollOutcome { kOwnReady, kNotPolled, kOther };
constexpr std::size_t kMaxOwnDescriptors = 4;
PollOutcome PollForWait(WaitBlock& wake, std::uint64_t seen, std::uint64_t deadlineNs, const int* own,
                        std::size_t ownCount, InputSource* input, bool* timedOut);

// The wait every public wait is made of: WAIT_OBJECT_0 + the lowest index whose object grants
// TryAcquire(), WAIT_OBJECT_0 + count when `input` (may be null) is ready, or WAIT_TIMEOUT. The
// objects are checked by the caller (waitable, SYNCHRONIZE); the time-out is already scaled. A
// thread terminated or made unresponsive never returns from it.
PLATFORM_API DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count,
                                  DWORD scaledMs, InputSource* input);

}  // namespace platform::detail
