// Apartments: each thread is in none, the single-threaded one of its own, or the process's
// multithreaded one, counted by its successful initialisations.
#include "com_runtime.h"
#include "platform/faults.h"
#include "platform/message.h"
#include "platform/thread.h"

namespace platform {
namespace {

struct ApartmentState {
  detail::ApartmentKind kind = detail::ApartmentKind::kNone;
  int count = 0;
};

thread_local ApartmentState t_apartment;

}  // namespace

namespace detail {

ApartmentKind CurrentApartment() { return t_apartment.kind; }

bool ApartmentEntered() { return t_apartment.count > 0; }

}  // namespace detail

HRESULT CoInitializeEx(void* reserved, DWORD model) {
  detail::EnterPlatformCall();
  if (reserved) return E_INVALIDARG;
  DWORD base = model & ~COINIT_DISABLE_OLE1DDE;
  if (base != COINIT_APARTMENTTHREADED && base != COINIT_MULTITHREADED) return E_INVALIDARG;
  bool sta = base == COINIT_APARTMENTTHREADED;
  DWORD injected = 0;
  if (detail::ShouldFail("CoInitializeEx", sta ? u"STA" : u"MTA", &injected))
    return static_cast<HRESULT>(injected);

  auto want = sta ? detail::ApartmentKind::kSingleThreaded : detail::ApartmentKind::kMultiThreaded;
  ApartmentState& st = t_apartment;
  if (st.count > 0) {
    if (st.kind != want) return RPC_E_CHANGED_MODE;
    ++st.count;
    return S_FALSE;
  }
  // Calls to a single-threaded apartment's objects arrive as messages: the queue must exist before
  // anyone can post to it.
  if (sta) EnsureThreadMessageQueue();
  st.kind = want;
  st.count = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  detail::EnterPlatformCall();
  ApartmentState& st = t_apartment;
  if (st.count == 0) return;
  if (--st.count == 0) st.kind = detail::ApartmentKind::kNone;
}

}  // namespace platform
