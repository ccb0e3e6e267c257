/*
 * Runs delayed tasks one at a time on its own thread, earliest due time first. After files a task
 * under its deadline and wakes Loop, which waits for the first entry, takes it out and runs it.
 * Stop drops what is still queued and joins the thread, so a task already running finishes first.
 * mu_ guards the queue and the stop flag.
 */
#include "enginesim/Scheduler.h"

namespace enginesim {

Scheduler::Scheduler() : thread_([this] { Loop(); }) {}

Scheduler::~Scheduler() { Stop(); }

void Scheduler::After(int ms, std::function<void()> task) {
  std::lock_guard<std::mutex> l(mu_);
  if (stop_) return;
  tasks_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(task));
  cv_.notify_all();
}

void Scheduler::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stop_) return;
    stop_ = true;
    tasks_.clear();
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void Scheduler::Loop() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stop_) {
    if (tasks_.empty()) {
      cv_.wait(l);
      continue;
    }
    // A copy: the wait reads its deadline again after waking, when the task may be gone.
    const auto due = tasks_.begin()->first;
    if (cv_.wait_until(l, due) == std::cv_status::no_timeout && !stop_) continue;
    if (stop_ || tasks_.empty() || tasks_.begin()->first > std::chrono::steady_clock::now()) continue;
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // The task runs without the lock, so it can call After itself.
    l.unlock();
    task();
    l.lock();
  }
}

}  // namespace enginesim
