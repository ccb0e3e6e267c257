// Events: unnamed ones here, named ones from the installed provider.
#include "platform/detail/kernel_object.h"
#include "platform/faults.h"
#include "platform/thread.h"
#include "sync_named_provider.h"

namespace platform {
namespace detail {
namespace {

// An event within this process. A manual-reset event stays signalled until Reset; an auto-reset
// one is used up by the first successful TryAcquire.
class LocalEvent : public EventObject {
 public:
  LocalEvent(bool manualReset, bool initialState)
      : manualReset_(manualReset), signalled_(initialState) {}

  bool TryAcquire() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!signalled_) return false;
    // Tested and cleared under one lock, so a single Set lets only one waiter through an
    // auto-reset event. The state is a flag and not a count: two Sets before an acquire still
    // release one.
    if (!manualReset_) signalled_ = false;
    return true;
  }

  bool Set(DWORD*) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      signalled_ = true;
    }
    // Called after lock_ is released, so a woken waiter does not run straight into it when it
    // tries to acquire.
    NotifyWaiters();
    return true;
  }

  bool Reset(DWORD*) override {
    std::lock_guard<std::mutex> guard(lock_);
    signalled_ = false;
    return true;
  }

 private:
  std::mutex lock_;
  const bool manualReset_;
  bool signalled_;
};

}  // namespace
}  // namespace detail

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name) {
  detail::EnterPlatformCall();
  DWORD error = 0;
  // Asked before anything is created, so a forced failure leaves no handle behind; the code it
  // fills in becomes the last error.
  if (detail::ShouldFail("CreateEventW", name ? std::u16string_view(name) : std::u16string_view(),
                         &error)) {
    SetLastError(error);
    return nullptr;
  }
  if (name != nullptr) {
    // The provider gets the attributes as they are, while the unnamed path below refuses any that
    // are not null.
    if (detail::NamedObjectProvider* provider = detail::InstalledNamedObjectProvider())
      return provider->CreateEvent(attributes, manualReset, initialState, name);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (attributes != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = detail::AddHandle(
      std::make_shared<detail::LocalEvent>(manualReset != FALSE, initialState != FALSE),
      EVENT_ALL_ACCESS);
  // Reset on success too, so a code left by an earlier call is not taken for a result of this one.
  SetLastError(ERROR_SUCCESS);
  return h;
}

namespace {

// The common path of SetEvent and ResetEvent. The looked-up pointer holds a reference, so the
// event outlives the action even if another thread closes the handle meanwhile.
template <class Action>
BOOL ChangeEvent(HANDLE event, Action action) {
  detail::EnterPlatformCall();
  DWORD access = 0;
  auto object = detail::LookupHandleAs<detail::EventObject>(event, &access);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(access & EVENT_MODIFY_STATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Reported when the action fails without naming an error of its own.
  DWORD error = ERROR_GEN_FAILURE;
  if (!action(*object, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
  return ChangeEvent(event, [](detail::EventObject& e, DWORD* err) { return e.Set(err); });
}

BOOL ResetEvent(HANDLE event) {
  return ChangeEvent(event, [](detail::EventObject& e, DWORD* err) { return e.Reset(err); });
}

}  // namespace platform
