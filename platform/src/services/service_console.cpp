// The console control handler: recorded routines, called on a thread of their own.
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/faults.h"
#include "platform/service.h"
#include "platform/test/service.h"
#include "platform/thread.h"

namespace platform {
namespace {

struct Routines {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> list;
};

Routines& TheRoutines() {
  static Routines* r = new Routines;
  return *r;
}

}  // namespace

// The same routine may be added more than once, and each addition needs its own removal.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  detail::EnterPlatformCall();
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  if (detail::ShouldFail("SetConsoleCtrlHandler", u"", &error)) {
    SetLastError(error);
    return FALSE;
  }
  Routines& r = TheRoutines();
  std::lock_guard<std::mutex> guard(r.lock);
  if (add) {
    r.list.push_back(routine);
    return TRUE;
  }
  auto it = std::find(r.list.rbegin(), r.list.rend(), routine);
  if (it == r.list.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // base() of a reverse iterator lies one past its element, so the next one's base is the element
  // itself. Removing A from A, B, A takes the last A and leaves A, B.
  r.list.erase(std::next(it).base());
  return TRUE;
}

namespace test {

BOOL RaiseConsoleCtrlEvent(DWORD ctrlType) {
  std::vector<PHANDLER_ROUTINE> routines;
  {
    Routines& r = TheRoutines();
    std::lock_guard<std::mutex> guard(r.lock);
    // Copied newest first, so the routines run without the lock and may themselves add or remove
    // handlers.
    routines.assign(r.list.rbegin(), r.list.rend());
  }
  BOOL answer = FALSE;
  // The first routine that returns nonzero ends the chain. The join makes `answer` complete before
  // it is read.
  std::thread([&] {
    for (PHANDLER_ROUTINE routine : routines)
      if ((answer = routine(ctrlType)) != FALSE) break;
  }).join();
  return answer;
}

}  // namespace test
}  // namespace platform
