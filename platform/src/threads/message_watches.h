// Descriptors a thread's message waits watch besides its queue (private to libplatform). An
// apartment's server connections are watched so: a request that arrives while the apartment thread
// waits for messages is read by that thread and queued as its message, with no other thread to wake.
#pragma once

#include <functional>
#include <memory>

#include "platform/base.h"

namespace platform::detail {

class PLATFORM_API DescriptorWatch {
 public:
  virtual ~DescriptorWatch() = default;
  // Asked on the owner before each sleep of a message wait: the descriptor to poll for input now,
  // or -1 while there is nothing to watch.
  virtual int Descriptor() = 0;
  // True once the watch is over; it is dropped then.
  virtual bool Ended() = 0;
  // On the owner, inside a message wait, when the descriptor polled readable (or broke). It may
  // post to the owner's queue (the wait then ends for that input).
  virtual void OnReadable() = 0;
  // The owner's queue is gone (the thread ended or was terminated), from the thread that drops it.
  virtual void OnQueueGone() = 0;
};

// Adds a watch to the message waits of `thread` and wakes a wait under way to take it in; false
// when that thread has no queue (any more).
PLATFORM_API bool WatchInMessageWaits(DWORD thread, std::shared_ptr<DescriptorWatch> watch);

// Queues a task message on `thread` as PostThreadTask does, from inside the platform (a watch's
// OnReadable): a terminated caller is not parked here.
PLATFORM_API bool PostTaskFromPlatform(DWORD thread, std::function<void()> task);

}  // namespace platform::detail
