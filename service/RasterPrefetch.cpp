#include "RasterPrefetch.h"

#include <algorithm>
#include <system_error>

#include "platform/mapping.h"
#include "platform/thread.h"

using namespace platform;

bool RasterPrefetch::Start(BYTE* begin, std::size_t size, BYTE* first, std::size_t piece) {
  Stop();
  m_pieces.clear();
  if (begin == nullptr || size == 0 || piece == 0 || first < begin || first >= begin + size) return false;
  const std::size_t from = static_cast<std::size_t>(first - begin);
  for (std::size_t at = from; at < size; at += piece) m_pieces.emplace_back(begin + at, std::min(piece, size - at));
  for (std::size_t at = 0; at < from; at += piece) m_pieces.emplace_back(begin + at, std::min(piece, from - at));
  m_stop.store(false);
  m_done.store(0);
  m_allowed.store(kAhead);
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RasterPrefetch::Advance() {
  if (!m_thread.joinable()) return;
  m_allowed.fetch_add(1);
  m_allowed.notify_one();
}

void RasterPrefetch::Stop() {
  if (!m_thread.joinable()) return;
  m_stop.store(true);
  m_allowed.fetch_add(1);
  m_allowed.notify_one();
  m_thread.join();
}

void RasterPrefetch::Run() {
  for (unsigned k = 0; k < m_pieces.size(); ++k) {
    for (unsigned allowed = m_allowed.load(); k >= allowed && !m_stop.load(); allowed = m_allowed.load())
      m_allowed.wait(allowed);
    if (m_stop.load()) return;
    WIN32_MEMORY_RANGE_ENTRY range{m_pieces[k].first, m_pieces[k].second};
    // A piece that cannot be brought in is faulted in as it is filled.
    PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
    m_done.fetch_add(1);
  }
}
