// The process's handle table and the waiter lists of kernel objects.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "platform/detail/kernel_object.h"
#include "platform/thread.h"

namespace platform {
namespace detail {
namespace {

// Access belongs to the handle and not to the object, so two handles to one object can carry
// different rights.
struct HandleEntry {
  std::shared_ptr<KernelObject> object;
  DWORD access;
};

struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, HandleEntry> entries;
  // Open handles per object. The use count of the shared pointer would not do, because lookups in
  // progress hold references as well. Changed together with entries, under the same lock.
  std::unordered_map<const KernelObject*, std::size_t> handleCounts;
  // Keys run 4, 8, 12 and so on; zero is left out because a null handle means failure, and a
  // closed key is not handed out again, so a stale handle does not reach a newer object.
  std::uintptr_t next = 4;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive main
  return *table;
}

std::uintptr_t Key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

// Take this number before checking the objects and pass it to WaitChanged or BeginPoll: a Notify
// that falls between the check and the sleep then shows as a difference instead of being lost.
std::uint64_t WaitBlock::Generation() {
  std::lock_guard<std::mutex> guard(lock_);
  return generation_;
}

WaitBlock::~WaitBlock() {
  if (pollFd_ >= 0) ::close(pollFd_);
}

// Reaches a waiter in either kind of sleep: the condition variable for WaitChanged, the eventfd
// for a thread polling descriptors.
void WaitBlock::Notify() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++generation_;
    // Written under the lock, so EndPoll finds what it has to drain.
    if (polling_ && !signalled_) {
      // An eventfd takes writes of exactly eight bytes. One write makes it readable until it is
      // drained, so signalled_ suppresses further ones in the same poll.
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(pollFd_, &one, sizeof one);
      signalled_ = true;
    }
  }
  changed_.notify_all();
}

// False means do not sleep on the descriptor: either something changed since seen, or no eventfd
// could be made. The eventfd is created on first use and kept for later polls until the destructor
// closes it.
bool WaitBlock::BeginPoll(std::uint64_t seen, int* fd) {
  std::lock_guard<std::mutex> guard(lock_);
  if (generation_ != seen) return false;
  if (pollFd_ < 0) {
    pollFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pollFd_ < 0) return false;
  }
  polling_ = true;
  *fd = pollFd_;
  return true;
}

// Pairs with a successful BeginPoll. The eventfd has to be drained, or the next poll would return
// at once on the old signal.
void WaitBlock::EndPoll() {
  std::lock_guard<std::mutex> guard(lock_);
  polling_ = false;
  if (signalled_) {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(pollFd_, &value, sizeof value);
    signalled_ = false;
  }
}

// Returns at once if the generation has already moved on, and false only when the deadline passes
// without a change. The deadline is an absolute time in nanoseconds on the steady clock, not a
// duration.
bool WaitBlock::WaitChanged(std::uint64_t seen, std::uint64_t deadlineNs) {
  std::unique_lock<std::mutex> guard(lock_);
  if (deadlineNs == kNoDeadline) {
    changed_.wait(guard, [&] { return generation_ != seen; });
    return true;
  }
  auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
  return changed_.wait_until(guard, deadline, [&] { return generation_ != seen; });
}

KernelObject::~KernelObject() = default;

void KernelObject::AddWaiter(WaitBlock* waiter) {
  std::lock_guard<std::mutex> guard(waitersLock_);
  waiters_.push_back(waiter);
}

// Takes out one entry per call, so a block added twice must be removed twice; one that is not
// listed is ignored.
void KernelObject::RemoveWaiter(WaitBlock* waiter) {
  std::lock_guard<std::mutex> guard(waitersLock_);
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it != waiters_.end()) waiters_.erase(it);
}

void KernelObject::NotifyWaiters() {
  // Held through the whole round, so once RemoveWaiter has returned for its last entry, no
  // notification from this object can still touch the block. The lock order is this one first,
  // then the block's own.
  std::lock_guard<std::mutex> guard(waitersLock_);
  for (WaitBlock* w : waiters_) w->Notify();
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object, DWORD access) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::uintptr_t key = t.next;
  t.next += 4;
  // Counted before the move in the next statement, which leaves object empty.
  ++t.handleCounts[object.get()];
  t.entries.emplace(key, HandleEntry{std::move(object), access});
  return reinterpret_cast<HANDLE>(key);
}

// The result keeps the object alive after its handle is closed. For an unknown handle it is null
// and *access is left untouched.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, DWORD* access) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(Key(handle));
  if (it == t.entries.end()) return nullptr;
  if (access) *access = it->second.access;
  return it->second.object;
}

namespace {

// Takes the handle out of the table; the caller drops the object outside the table lock, since
// an object's last-close work may itself use handles.
bool RemoveHandle(HANDLE handle, std::shared_ptr<KernelObject>* object, bool* lastHandle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(Key(handle));
  if (it == t.entries.end()) return false;
  *object = std::move(it->second.object);
  t.entries.erase(it);
  // Looked up through *object, because the entry's own pointer was moved from and is now erased.
  auto count = t.handleCounts.find(object->get());
  *lastHandle = --count->second == 0;
  if (*lastHandle) t.handleCounts.erase(count);
  return true;
}

bool CloseOne(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  bool last = false;
  if (!RemoveHandle(handle, &object, &last)) return false;
  // Runs with no table lock held. Others may still hold references at this point, so the last
  // close can come well before the destructor.
  if (last) object->OnLastHandleClosed();
  return true;
}

}  // namespace
}  // namespace detail

BOOL CloseHandle(HANDLE object) {
  detail::EnterPlatformCall();
  // The handle for the current process is accepted without a look in the table, and nothing is
  // closed.
  if (object == GetCurrentProcess()) return TRUE;
  if (!detail::CloseOne(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options) {
  detail::EnterPlatformCall();
  // Cleared first, so every failure below leaves the caller with a null handle.
  if (target) *target = nullptr;
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (target == nullptr || inheritHandle ||
      (options & ~(DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD access = 0;
  std::shared_ptr<detail::KernelObject> object = detail::LookupHandle(source, &access);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Objects here carry no enforced descriptor, so the rights asked for are granted.
  if (!(options & DUPLICATE_SAME_ACCESS)) access = desiredAccess;
  *target = detail::AddHandle(object, access);
  // Closed only after the new handle exists: the count goes from 1 to 2 and back to 1, so moving a
  // sole handle does not set off the last-close work.
  if (options & DUPLICATE_CLOSE_SOURCE) detail::CloseOne(source);
  return TRUE;
}

}  // namespace platform
