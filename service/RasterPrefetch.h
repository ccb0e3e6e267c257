// The pages of a client's raster buffer on a thread of their own: brought in, in the order a Read
// fills its blocks and a few blocks ahead of the one being filled, and let go of again once their
// block is filled. The device's bytes are then received into pages that take no fault, the Read's
// own thread does not wait for them, and the view holds few pages when the Read unmaps it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base.h"

class RasterPrefetch {
 public:
  RasterPrefetch() = default;
  RasterPrefetch(const RasterPrefetch&) = delete;
  RasterPrefetch& operator=(const RasterPrefetch&) = delete;
  ~RasterPrefetch() { Stop(); }

  // The buffer's bytes [begin, begin + size), in pieces of `piece` bytes from `first` (a block
  // inside it) to the end and then from the start. False, with no thread, when there is nothing
  // to bring in or the thread cannot start.
  bool Start(platform::BYTE* begin, std::size_t size, platform::BYTE* first, std::size_t piece);
  bool Running() const { return m_thread.joinable(); }
  // A block was filled: the thread lets go of its pages and may bring in one piece more.
  void Advance(platform::BYTE* filled, std::size_t size);
  // Ends the thread (what it is doing is finished first; what is left stays mapped).
  void Stop();
  // The pieces brought in and the blocks let go of so far.
  unsigned Done() const { return m_done.load(); }
  unsigned Released() const { return m_released.load(); }

  // Pieces brought in ahead of the block being filled, the one being filled included.
  static constexpr unsigned kAhead = 4;

 private:
  void Run();
  bool TakeFilled(std::pair<platform::BYTE*, std::size_t>* block);

  std::vector<std::pair<platform::BYTE*, std::size_t>> m_pieces;
  std::mutex m_lock;
  std::vector<std::pair<platform::BYTE*, std::size_t>> m_filled;  // under m_lock
  std::atomic<unsigned> m_allowed{0};
  std::atomic<unsigned> m_signals{0};  // moved by every Advance and Stop; the thread waits on it
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned> m_done{0};
  std::atomic<unsigned> m_released{0};
  std::thread m_thread;
};
