// Semaphores: unnamed ones here, named ones from the installed provider.
#include "platform/detail/kernel_object.h"
#include "platform/faults.h"
#include "platform/thread.h"
#include "sync_named_provider.h"

namespace platform {
namespace detail {

namespace {

// Keeps count_ between 0 and maximum_ under lock_; the constructor relies on CreateSemaphoreW
// having checked the range.
class LocalSemaphore : public SemaphoreObject {
 public:
  LocalSemaphore(LONG initialCount, LONG maximumCount)
      : count_(initialCount), maximum_(maximumCount) {}

  // Takes one unit or fails at once; the sleeping is done by the wait code, which tries again
  // after a wake-up.
  bool TryAcquire() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (count_ == 0) return false;
    --count_;
    return true;
  }

  bool Release(LONG count, LONG* previous, DWORD* error) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Written as a subtraction because count_ + count could overflow a LONG. With a maximum of 5
      // and a count of 3, releasing 2 fits, while releasing 3 is refused and adds nothing.
      if (count > maximum_ - count_) {
        *error = ERROR_TOO_MANY_POSTS;
        return false;
      }
      if (previous) *previous = count_;
      count_ += count;
    }
    // Outside the lock, so a woken thread's TryAcquire does not run into it.
    NotifyWaiters();
    return true;
  }

 private:
  std::mutex lock_;
  LONG count_;
  const LONG maximum_;
};

}  // namespace
}  // namespace detail

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCWSTR name) {
  detail::EnterPlatformCall();
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  if (detail::ShouldFail("CreateSemaphoreW",
                         name ? std::u16string_view(name) : std::u16string_view(), &error)) {
    SetLastError(error);
    return nullptr;
  }
  // A name without an installed provider is an error; it does not fall back to a local semaphore.
  if (name != nullptr) {
    if (detail::NamedObjectProvider* provider = detail::InstalledNamedObjectProvider())
      return provider->CreateSemaphore(attributes, initialCount, maximumCount, name);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Attributes are accepted for named semaphores only, where the provider receives them.
  if (attributes != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = detail::AddHandle(std::make_shared<detail::LocalSemaphore>(initialCount, maximumCount),
                               SEMAPHORE_ALL_ACCESS);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  detail::EnterPlatformCall();
  DWORD access = 0;
  auto object = detail::LookupHandleAs<detail::SemaphoreObject>(semaphore, &access);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(access & SEMAPHORE_MODIFY_STATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Release depends on this: a negative count would pass its upper bound and lower the semaphore.
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_GEN_FAILURE;
  if (!object->Release(releaseCount, previousCount, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
