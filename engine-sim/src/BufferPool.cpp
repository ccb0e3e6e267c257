#include "enginesim/BufferPool.h"

#include <algorithm>

namespace enginesim {

Bytes BufferPool::Take(std::size_t n) {
  Bytes b;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The largest one: shrinking costs nothing, growing clears the bytes added.
    auto it = std::max_element(free_.begin(), free_.end(),
                               [](const Bytes& x, const Bytes& y) { return x.size() < y.size(); });
    if (it != free_.end()) {
      b = std::move(*it);
      free_.erase(it);
    }
  }
  b.resize(n);
  return b;
}

void BufferPool::Give(Bytes b) {
  if (b.capacity() < kSmallest) return;  // status bytes and short answers are not worth keeping
  std::lock_guard<std::mutex> l(mu_);
  if (free_.size() < keep_) return free_.push_back(std::move(b));
  // Full: the buffer replaces a smaller one, so the pool holds the reads' sizes.
  auto it = std::min_element(free_.begin(), free_.end(),
                             [](const Bytes& x, const Bytes& y) { return x.size() < y.size(); });
  if (it->size() < b.size()) *it = std::move(b);
}

}  // namespace enginesim
