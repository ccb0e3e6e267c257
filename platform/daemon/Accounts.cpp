#include "Accounts.h"

#include <unistd.h>

#include "linux_accounts.h"
#include "messages.h"

namespace platformd {

using wire::Op;

std::u16string AccountSid(std::uint32_t uid) {
  const std::string text = AccountSidText(uid);
  return std::u16string(text.begin(), text.end());
}

bool AdministersRoot(std::uint32_t uid) { return uid == 0 || uid == static_cast<std::uint32_t>(::geteuid()); }

bool PlainAccountMay(Op op, wire::Reader in) {
  switch (op) {
    case Op::kHello:
    case Op::kPing:
    case Op::kSetClientSession:  // checked by the connection: only its own session
    case Op::kGoodbye:
    case Op::kSetClientUser:  // checked by the connection: only its own SID
    case Op::kCreateEvent:
    case Op::kCreateSemaphore:
    case Op::kOpenObject:
    case Op::kCreateMapping:
    case Op::kOpenProcess:
    case Op::kTerminateProcess:  // checked by the table: only its own account's processes
    case Op::kRecordChildExit:
    case Op::kClose:
    case Op::kSetEvent:
    case Op::kResetEvent:
    case Op::kRelease:
    case Op::kTryAcquire:
    case Op::kWatch:
    case Op::kUnwatch:
    case Op::kProcessState:
    case Op::kObjectOwner:
    case Op::kRecordExitCode:
    case Op::kGetSessions:
    case Op::kListDevices:
    case Op::kLookupDevice:
    case Op::kListen:
    case Op::kScmOpenManager:
    case Op::kScmClose:
    case Op::kScmStatus:
    case Op::kScmTimeline:
    case Op::kLookupClass:
    case Op::kListClasses:
    case Op::kProcessSession:
    case Op::kRegFixed:
    case Op::kRegChild:
    case Op::kRegKey:
    case Op::kRegChildren:
    case Op::kRegValues:
    case Op::kRegValue:
      return true;
    case Op::kScmOpenService: {  // an existing service, never a new one
      const bool create = wire::Read<wire::ScmOpenService>(in).create;
      return !create && in.ok();
    }
    default:
      return false;
  }
}

}  // namespace platformd
