// Buffers of image reads handed back once their bytes are sent and logged, so the next read is
// made into memory already in use: not mapped afresh and not cleared before it is written.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "enginesim/Be.h"

namespace enginesim {

class BufferPool {
 public:
  explicit BufferPool(std::size_t keep) : keep_(keep) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of n bytes; a reused one keeps what it held, so the caller writes every byte.
  Bytes Take(std::size_t n);
  // Keeps b for a later Take (up to `keep` buffers; the rest are freed).
  void Give(Bytes b);

 private:
  static constexpr std::size_t kSmallest = 4096;
  std::mutex mu_;
  std::vector<Bytes> free_;
  std::size_t keep_;
};

}  // namespace enginesim
