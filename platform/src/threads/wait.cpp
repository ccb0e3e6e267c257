// Waits on kernel objects: WaitForSingleObject, WaitForMultipleObjects and the shared core.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/detail/kernel_object.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "thread_state.h"
#include "usbdev/ShortSpinPoll.h"
#include "wait_handles.h"

namespace platform {
namespace detail {
namespace {

// Turns a relative time-out into a point on the steady clock, so a loop that sleeps several times
// does not start the time-out afresh, and changes to the wall clock have no effect.
std::uint64_t DeadlineAfter(DWORD ms) {
  if (ms == INFINITE) return WaitBlock::kNoDeadline;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now + std::chrono::milliseconds(ms))
          .count());
}

// Keeps the calling thread registered with every object of one wait, whichever way it ends.
class Registration {
 public:
  // Keeps the array pointer, not a copy: the objects must outlive the registration.
  Registration(const std::shared_ptr<KernelObject>* objects, DWORD count, InputSource* input,
               WaitBlock* wake)
      : objects_(objects), count_(count), input_(input), wake_(wake) {
    for (DWORD i = 0; i < count_; ++i) objects_[i]->AddWaiter(wake_);
    if (input_) input_->SetWaiter(wake_);
  }
  ~Registration() {
    for (DWORD i = 0; i < count_; ++i) objects_[i]->RemoveWaiter(wake_);
    if (input_) input_->SetWaiter(nullptr);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  const std::shared_ptr<KernelObject>* objects_;
  DWORD count_;
  InputSource* input_;
  WaitBlock* wake_;
};

std::atomic<WaitAssistant*> g_assistant{nullptr};

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Rounded up, so a poll does not end just short of its deadline and spin.
int PollTimeout(std::uint64_t deadlineNs) {
  if (deadlineNs == WaitBlock::kNoDeadline) return -1;
  const std::uint64_t now = NowNs();
  if (now >= deadlineNs) return 0;
  // With 1,500,000 ns left the sum is 2,499,999, which divides to 2 ms; 1 ns left gives 1 ms. The
  // cap keeps the result within an int, so a poll may end before a distant deadline.
  return static_cast<int>(std::min<std::uint64_t>((deadlineNs - now + 999999) / 1000000, 1u << 30));
}

}  // namespace

void SetWaitAssistant(WaitAssistant* assistant) { g_assistant.store(assistant, std::memory_order_release); }

// One sleep, on the caller's own descriptors, the thread's wake-up descriptor and the input's
// together. It tests no objects: after kOther the caller has to look again, and kNotPolled means
// that no sleep took place.
PollOutcome PollForWait(WaitBlock& wake, std::uint64_t seen, std::uint64_t deadlineNs, const int* own,
                        std::size_t ownCount, InputSource* input, bool* timedOut) {
  *timedOut = false;
  pollfd fds[kMaxOwnDescriptors + 1 + kMaxInputDescriptors];
  int inputFds[kMaxInputDescriptors];
  // Keeps the entries within the fixed array; own descriptors beyond the limit are not watched.
  ownCount = std::min(ownCount, kMaxOwnDescriptors);
  const std::size_t inputCount = input ? input->PollDescriptors(inputFds, kMaxInputDescriptors) : 0;
  // With no descriptors to poll, the wait block alone is enough.
  if (ownCount == 0 && inputCount == 0) {
    *timedOut = !wake.WaitChanged(seen, deadlineNs);
    return PollOutcome::kOther;
  }
  int notified;
  if (!wake.BeginPoll(seen, &notified)) return PollOutcome::kNotPolled;
  std::size_t n = 0;
  // Order matters to the index sums below: with two own descriptors, the wake-up descriptor is
  // entry 2 and the input's begin at entry 3.
  for (std::size_t i = 0; i < ownCount; ++i) fds[n++] = pollfd{own[i], POLLIN, 0};
  fds[n++] = pollfd{notified, POLLIN, 0};
  for (std::size_t i = 0; i < inputCount; ++i) fds[n++] = pollfd{inputFds[i], POLLIN, 0};
  // The descriptors are mostly the USB socket's, whose answers come within microseconds.
  const int r = usbdev::ShortSpinPoll(fds, n, PollTimeout(deadlineNs));
  wake.EndPoll();
  // A failed poll is no time-out, and neither is a capped one that ended early: the clock must
  // have reached the deadline.
  if (r <= 0) {
    *timedOut = r == 0 && deadlineNs != WaitBlock::kNoDeadline && NowNs() >= deadlineNs;
    return PollOutcome::kOther;
  }
  bool taken = false;
  for (std::size_t i = 0; i < inputCount; ++i) {
    // Any event counts, errors and hang-ups included, so a broken descriptor is handed to the
    // input as well.
    if (fds[ownCount + 1 + i].revents == 0) continue;
    input->Readable(i);
    taken = true;
  }
  bool ownReady = false;
  for (std::size_t i = 0; i < ownCount; ++i) ownReady = ownReady || fds[i].revents != 0;
  // Input that was taken in goes first, so the caller tests its wait again before turning to its
  // own descriptor. That one stays readable, and the next poll reports it.
  return ownReady && !taken ? PollOutcome::kOwnReady : PollOutcome::kOther;
}

// The shared wait loop: register, test, sleep, test again. The lowest-numbered object that can be
// acquired wins, and the input is asked after all of them.
DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, DWORD scaledMs,
                     InputSource* input) {
  EnterPlatformWait();
  ThreadState& self = CurrentThread();
  const std::uint64_t deadline = DeadlineAfter(scaledMs);
  DWORD result = WAIT_TIMEOUT;
  WaitAssistant* const assistant = g_assistant.load(std::memory_order_acquire);
  bool assisted = false;
  {
    // Registered before the first test, so a signal that comes between the test and the sleep
    // still reaches the wait block.
    Registration registration(objects, count, input, &self.wake);
    bool timedOut = false;
    for (;;) {
      // Read before testing: a signal after the test bumps it, so the sleep below returns.
      const std::uint64_t seen = self.wake.Generation();
      // The result left here is not seen by the caller, because EnterPlatformCall below parks the
      // thread.
      if (self.terminated.load(std::memory_order_acquire)) break;
      DWORD i = 0;
      while (i < count && !objects[i]->TryAcquire()) ++i;
      // With no object acquired, i equals count, so ready input is reported as WAIT_OBJECT_0 +
      // count: 2 when waiting on two objects.
      if (i < count || (input && input->Ready())) {
        result = WAIT_OBJECT_0 + i;
        break;
      }
      // Reached after the tests, so a time-out still gets one last look at the objects, and a wait
      // of 0 ms tests once without sleeping.
      if (timedOut || scaledMs == 0) break;
      if (assistant != nullptr) {
        assisted = true;
        // True means the assistant did the waiting for this round; otherwise the thread sleeps by
        // itself below.
        if (assistant->Assist(objects, count, self.wake, seen, deadline, input)) {
          timedOut = deadline != WaitBlock::kNoDeadline && NowNs() >= deadline;
          continue;
        }
      }
      if (input == nullptr) {
        timedOut = !self.wake.WaitChanged(seen, deadline);
      } else if (PollForWait(self.wake, seen, deadline, nullptr, 0, input, &timedOut) == PollOutcome::kNotPolled &&
                 self.wake.Generation() == seen) {
        timedOut = !self.wake.WaitChanged(seen, deadline);  // no wake-up descriptor: its input waits
      }
    }
  }
  // Called after the registrations are undone, and only if the assistant was asked at least once.
  if (assisted) assistant->WaitEnded(self.wake);
  EnterPlatformCall();  // terminated during the wait: it never returns
  return result;
}

// `objects` needs room for `count` entries. Stops at the first bad handle, with the last error set
// and the earlier entries still filled.
bool ResolveWaitHandles(DWORD count, const HANDLE* handles,
                        std::shared_ptr<KernelObject>* objects) {
  for (DWORD i = 0; i < count; ++i) {
    DWORD access = 0;
    objects[i] = LookupHandle(handles[i], &access);
    if (!objects[i] || !objects[i]->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (!(access & SYNCHRONIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  return true;
}

}  // namespace detail

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  detail::EnterPlatformCall();
  // Waiting for all objects at once is refused, not emulated.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive through the wait, even if another thread closes a
  // handle meanwhile.
  std::shared_ptr<detail::KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
  if (!detail::ResolveWaitHandles(count, handles, objects)) return WAIT_FAILED;
  return detail::WaitForObjects(objects, count, detail::ScaledMilliseconds(milliseconds), nullptr);
}

}  // namespace platform
