// The pages of a client's raster buffer brought in on a thread of its own, in the order a Read
// fills its blocks and a few blocks ahead of the one being filled: the device's bytes are then
// received into pages that take no fault, and the Read's own thread does not wait for them.
#pragma once

#include <atomic>
#include <cstddef>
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
  // A block was filled: the thread may bring in one piece more.
  void Advance();
  // Ends the thread (the piece it is bringing in is finished first).
  void Stop();
  // The pieces brought in so far.
  unsigned Done() const { return m_done.load(); }

  // Pieces brought in ahead of the block being filled, the one being filled included.
  static constexpr unsigned kAhead = 4;

 private:
  void Run();

  std::vector<std::pair<platform::BYTE*, std::size_t>> m_pieces;
  std::atomic<unsigned> m_allowed{0};
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned> m_done{0};
  std::thread m_thread;
};
