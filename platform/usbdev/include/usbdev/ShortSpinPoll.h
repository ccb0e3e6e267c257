// poll() that first looks again and again for a short while before it sleeps. The USB socket's
// exchanges are strict request and answer, a few per image chunk, and the answer usually comes
// within microseconds; a thread that sleeps at once pays for being woken (on a virtual machine
// tens of microseconds) at every exchange, which caps the image rate far below what the socket
// carries. Looking for at most kShortSpinMicros costs that little once per wait that does sleep.
#pragma once

#include <poll.h>

namespace usbdev {

inline constexpr int kShortSpinMicros = 50;

// As ::poll(fds, n, timeoutMs); a time-out of 0 looks once.
int ShortSpinPoll(pollfd* fds, nfds_t n, int timeoutMs);

}  // namespace usbdev
