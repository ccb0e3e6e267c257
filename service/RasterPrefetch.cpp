/*
 * Runs a worker thread that prefetches a buffer piece by piece and trims the blocks already
 * filled. Start lays out the pieces and allows the first kAhead of them; Advance queues a filled
 * block and allows one piece more, and Run sleeps on m_signals when it finds neither kind of work.
 * m_pieces needs no lock because it changes only while no worker runs.
 */
#include "RasterPrefetch.h"

#include <algorithm>
#include <system_error>

#include "platform/mapping.h"
#include "platform/thread.h"

using namespace platform;

bool RasterPrefetch::Start(BYTE* begin, std::size_t size, BYTE* first, std::size_t piece) {
  Stop();
  m_pieces.clear();
  m_filled.clear();
  if (begin == nullptr || size == 0 || piece == 0 || first < begin || first >= begin + size) return false;
  const std::size_t from = static_cast<std::size_t>(first - begin);
  // With size 10, piece 4 and first at offset 4 this gives (4, 4) and (8, 2), and the next loop
  // adds (0, 4).
  for (std::size_t at = from; at < size; at += piece) m_pieces.emplace_back(begin + at, std::min(piece, size - at));
  for (std::size_t at = 0; at < from; at += piece) m_pieces.emplace_back(begin + at, std::min(piece, from - at));
  m_stop.store(false);
  m_done.store(0);
  m_released.store(0);
  m_allowed.store(kAhead);
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RasterPrefetch::Advance(BYTE* filled, std::size_t size) {
  if (!m_thread.joinable()) return;
  if (filled != nullptr && size != 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_filled.emplace_back(filled, size);
  }
  m_allowed.fetch_add(1);
  m_signals.fetch_add(1);
  m_signals.notify_one();
}

void RasterPrefetch::Stop() {
  if (!m_thread.joinable()) return;
  m_stop.store(true);
  m_signals.fetch_add(1);
  m_signals.notify_one();
  m_thread.join();
}

bool RasterPrefetch::TakeFilled(std::pair<BYTE*, std::size_t>* block) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_filled.empty()) return false;
  *block = m_filled.front();
  m_filled.erase(m_filled.begin());
  return true;
}

void RasterPrefetch::Run() {
  unsigned next = 0;
  for (;;) {
    // Read before the work is looked for: a signal that comes later makes the value differ, so
    // wait(seen) returns at once instead of sleeping over it.
    const unsigned seen = m_signals.load();
    if (m_stop.load()) return;
    // Bringing in comes first: the device's next bytes are due there soonest.
    if (next < m_pieces.size() && next < m_allowed.load()) {
      WIN32_MEMORY_RANGE_ENTRY range{m_pieces[next].first, m_pieces[next].second};
      // A piece that cannot be brought in is faulted in as it is filled.
      PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
      ++next;
      m_done.fetch_add(1);
      continue;
    }
    std::pair<BYTE*, std::size_t> filled;
    // On pages that are not locked, VirtualUnlock takes them out of the working set and reports
    // failure, so its result is not looked at.
    if (TakeFilled(&filled)) {
      // The block's bytes are in the client's buffer; this process needs its pages no more.
      VirtualUnlock(filled.first, filled.second);
      m_released.fetch_add(1);
      continue;
    }
    m_signals.wait(seen);
  }
}
