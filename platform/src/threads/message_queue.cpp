// Per-thread message queues, task messages and pumping waits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/message.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "message_watches.h"
#include "thread_state.h"
#include "wait_handles.h"

namespace platform {
namespace detail {

class MessageQueue;
// The calling thread's own queue, once it has one: it needs no wake-up for what it posts itself.
thread_local const MessageQueue* t_ownQueue = nullptr;

class MessageQueue {
 public:
  explicit MessageQueue(DWORD owner) : owner_(owner) {}

  DWORD Owner() const { return owner_; }

  // The owner is woken after the lock is let go: woken while the poster still held it, it would
  // only sleep again on the lock when it looks at its queue.
  void Post(const MSG& msg, std::function<void()> task) {
    WaitBlock* waiter = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      MSG m = msg;
      if (task) {
        m.lParam = static_cast<LPARAM>(++lastTaskId_);
        tasks_.emplace(lastTaskId_, std::move(task));
      }
      messages_.push_back(m);
      ++posted_;
      if (t_ownQueue != this) waiter = waiter_;
      if (waiter) notifying_.fetch_add(1, std::memory_order_relaxed);
    }
    Wake(waiter);
  }

  // False once the queue is dropped.
  bool AddWatch(std::shared_ptr<DescriptorWatch> watch) {
    WaitBlock* waiter = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (dropped_) return false;
      watches_.push_back(std::move(watch));
      waiter = waiter_;
      if (waiter) notifying_.fetch_add(1, std::memory_order_relaxed);
    }
    Wake(waiter);
    return true;
  }

  // The watches not yet over, into *out (emptied first).
  void Watches(std::vector<std::shared_ptr<DescriptorWatch>>* out) {
    out->clear();
    std::lock_guard<std::mutex> guard(lock_);
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(), [](const auto& w) { return w->Ended(); }),
                   watches_.end());
    out->assign(watches_.begin(), watches_.end());
  }

  // Every look (found or not) resets what counts as new input.
  bool Peek(MSG* msg, bool remove) {
    std::lock_guard<std::mutex> guard(lock_);
    lookedAt_ = posted_;
    if (messages_.empty()) return false;
    *msg = messages_.front();
    if (remove) messages_.pop_front();
    return true;
  }

  std::function<void()> TakeTask(LPARAM id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = tasks_.find(static_cast<std::uint64_t>(id));
    if (it == tasks_.end()) return nullptr;
    std::function<void()> task = std::move(it->second);
    tasks_.erase(it);
    return task;
  }

  bool HasNewInput() {
    std::lock_guard<std::mutex> guard(lock_);
    return posted_ != lookedAt_ && !messages_.empty();
  }

  bool HasInput() {
    std::lock_guard<std::mutex> guard(lock_);
    return !messages_.empty();
  }

  // A waiter that leaves lets a wake-up already under way to it end first (a few instructions):
  // its wait block may not outlive the thread once the wait is over. No wake-up starts after the
  // waiter is taken out under the lock.
  void SetWaiter(WaitBlock* waiter) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      waiter_ = waiter;
    }
    if (!waiter)
      while (notifying_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  // Tasks are destroyed and watches told outside the lock: both may post again.
  void Drop() {
    std::unordered_map<std::uint64_t, std::function<void()>> tasks;
    std::vector<std::shared_ptr<DescriptorWatch>> watches;
    {
      std::lock_guard<std::mutex> guard(lock_);
      dropped_ = true;
      messages_.clear();
      tasks.swap(tasks_);
      watches.swap(watches_);
    }
    for (const auto& w : watches) w->OnQueueGone();
  }

 private:
  const DWORD owner_;
  std::mutex lock_;
  std::deque<MSG> messages_;
  std::unordered_map<std::uint64_t, std::function<void()>> tasks_;
  std::uint64_t lastTaskId_ = 0;
  std::uint64_t posted_ = 0;    // messages ever posted
  std::uint64_t lookedAt_ = 0;  // posted_ when the owner last looked
  WaitBlock* waiter_ = nullptr;
  std::atomic<int> notifying_{0};  // posters waking waiter_ outside the lock
  std::vector<std::shared_ptr<DescriptorWatch>> watches_;
  bool dropped_ = false;

  void Wake(WaitBlock* waiter) {
    if (!waiter) return;
    waiter->Notify();
    // Not under the lock again: the woken owner is about to take it to look at its queue.
    notifying_.fetch_sub(1, std::memory_order_release);
  }
};

namespace {

struct QueueTable {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueTable& Queues() {
  static QueueTable* table = new QueueTable;  // never destroyed: threads may outlive main
  return *table;
}

// Task messages carry this window and message number; the lParam names the task in the queue.
HWND const kTaskWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7A5C0000));
constexpr UINT kTaskMessage = 0xC0A1;

MessageQueue& OwnQueue() {
  ThreadState& self = CurrentThread();
  if (!self.queue) {
    auto queue = std::make_shared<MessageQueue>(self.id);
    {
      QueueTable& t = Queues();
      std::lock_guard<std::mutex> guard(t.lock);
      // Checked under the table lock, so a termination either sees this queue or stops us here.
      if (!self.terminated.load(std::memory_order_acquire)) t.queues[self.id] = queue;
    }
    self.queue = std::move(queue);
    t_ownQueue = self.queue.get();
    EnterPlatformCall();
  }
  return *self.queue;
}

std::shared_ptr<MessageQueue> QueueOf(DWORD threadId) {
  QueueTable& t = Queues();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.queues.find(threadId);
  return it == t.queues.end() ? nullptr : it->second;
}

DWORD NowMs() {
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

BOOL Post(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, HWND hwnd,
          std::function<void()> task) {
  EnterPlatformCall();
  std::shared_ptr<MessageQueue> queue = QueueOf(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  queue->Post(MSG{hwnd, message, wParam, lParam, NowMs(), POINT{0, 0}}, std::move(task));
  return TRUE;
}

class QueueInput : public InputSource {
 public:
  QueueInput(MessageQueue& queue, bool anyQueued) : queue_(queue), anyQueued_(anyQueued) {}
  bool Ready() override { return anyQueued_ ? queue_.HasInput() : queue_.HasNewInput(); }
  void SetWaiter(WaitBlock* waiter) override { queue_.SetWaiter(waiter); }

  // The watched descriptors: the waiting thread polls them while it sleeps, and lets each watch
  // that turned readable take its input (it queues what it read).
  std::size_t PollDescriptors(int* fds, std::size_t max) override {
    queue_.Watches(&watches_);
    polled_.clear();
    for (const auto& w : watches_) {
      if (polled_.size() == max) break;
      const int fd = w->Descriptor();
      if (fd < 0) continue;
      fds[polled_.size()] = fd;
      polled_.push_back(w.get());
    }
    return polled_.size();
  }
  void Readable(std::size_t index) override {
    if (index < polled_.size()) polled_[index]->OnReadable();
  }

 private:
  MessageQueue& queue_;
  bool anyQueued_;
  std::vector<std::shared_ptr<DescriptorWatch>> watches_;  // held while polled
  std::vector<DescriptorWatch*> polled_;
};

bool NoFilter(HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd != nullptr || filterMin != 0 || filterMax != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

bool WatchInMessageWaits(DWORD thread, std::shared_ptr<DescriptorWatch> watch) {
  std::shared_ptr<MessageQueue> queue = QueueOf(thread);
  return queue && queue->AddWatch(std::move(watch));
}

bool PostTaskFromPlatform(DWORD thread, std::function<void()> task) {
  std::shared_ptr<MessageQueue> queue = QueueOf(thread);
  if (!queue) return false;
  queue->Post(MSG{kTaskWindow, kTaskMessage, 0, 0, NowMs(), POINT{0, 0}}, std::move(task));
  return true;
}

void DropThreadQueue(ThreadState& state) {
  if (!state.queue) return;
  if (t_ownQueue == state.queue.get()) t_ownQueue = nullptr;
  {
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.queues.find(state.id);
    if (it != t.queues.end() && it->second == state.queue) t.queues.erase(it);
  }
  state.queue->Drop();
  state.queue.reset();
}

void DiscardThreadQueue(DWORD threadId) {
  std::shared_ptr<MessageQueue> queue;
  {
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.queues.find(threadId);
    if (it == t.queues.end()) return;
    queue = std::move(it->second);
    t.queues.erase(it);
  }
  queue->Drop();
}

}  // namespace detail

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return detail::Post(threadId, message, wParam, lParam, nullptr, nullptr);
}

BOOL PostThreadTask(DWORD threadId, std::function<void()> task) {
  if (!task) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return detail::Post(threadId, detail::kTaskMessage, 0, 0, detail::kTaskWindow, std::move(task));
}

void EnsureThreadMessageQueue() {
  detail::EnterPlatformCall();
  detail::OwnQueue();
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  detail::EnterPlatformCall();
  if (!detail::NoFilter(hwnd, filterMin, filterMax)) return FALSE;
  if (msg == nullptr || (remove != PM_REMOVE && remove != PM_NOREMOVE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return detail::OwnQueue().Peek(msg, remove == PM_REMOVE) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  detail::EnterPlatformWait();
  if (!detail::NoFilter(hwnd, filterMin, filterMax)) return -1;
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  detail::MessageQueue& queue = detail::OwnQueue();
  detail::QueueInput input(queue, true);
  while (!queue.Peek(msg, true)) detail::WaitForObjects(nullptr, 0, INFINITE, &input);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  detail::EnterPlatformCall();
  if (msg == nullptr || msg->hwnd != detail::kTaskWindow || msg->message != detail::kTaskMessage)
    return 0;
  std::function<void()> task = detail::OwnQueue().TakeTask(msg->lParam);
  if (task) task();
  return 0;
}

BOOL TranslateMessage(const MSG*) {
  detail::EnterPlatformCall();
  return FALSE;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags) {
  detail::EnterPlatformCall();
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr) ||
      wakeMask != QS_ALLINPUT || (flags & ~MWMO_INPUTAVAILABLE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<detail::KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
  if (!detail::ResolveWaitHandles(count, handles, objects)) return WAIT_FAILED;
  detail::QueueInput input(detail::OwnQueue(), (flags & MWMO_INPUTAVAILABLE) != 0);
  return detail::WaitForObjects(objects, count, detail::ScaledMilliseconds(milliseconds), &input);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  if (waitAll) {
    detail::EnterPlatformCall();
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, 0);
}

}  // namespace platform
