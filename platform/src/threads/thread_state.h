// Per-thread state shared by threads, waits and message queues (private to libplatform).
#pragma once

#include <atomic>
#include <memory>

#include "platform/detail/kernel_object.h"

namespace platform::detail {

class MessageQueue;

struct ThreadState {
  DWORD id = 0;
  WaitBlock wake;                       // every wait of this thread sleeps on it
  std::atomic<bool> terminated{false};  // TerminateThread was called
  std::atomic<bool> unresponsive{false};
  std::shared_ptr<MessageQueue> queue;  // set once, on the thread itself
};

// The calling thread's state, made on first use.
ThreadState& CurrentThread();
// The state of a live thread known to the platform, or null.
std::shared_ptr<ThreadState> FindThread(DWORD id);

// Blocks the calling thread for ever (a terminated or unresponsive thread).
[[noreturn]] void Park();

// Message-queue side of a thread's end (message_queue.cpp), on the thread itself.
void DropThreadQueue(ThreadState& state);
// The queue of a terminated thread, from any thread: posts to it fail from now on and what it
// held is dropped.
void DiscardThreadQueue(DWORD threadId);

}  // namespace platform::detail
