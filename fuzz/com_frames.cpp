// Fuzz target: the frame assembler of the local-server wire, fed a byte stream in pieces of the
// sizes the input chooses. Every frame it hands out must be the one a plain parse of the stream
// finds, a length out of range must stop it, and its buffer may never hold more than twice what
// arrived (or its first step) nor more than the frame's length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "com_local_frames.h"

namespace {

using platform::detail::comlocal::FrameAssembler;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::uint32_t kMin = 2;
constexpr std::uint32_t kMax = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece sizes; the rest is the stream.
  const unsigned pieceSeed = data[0];
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  // What a parse of the whole stream at once finds.
  std::vector<std::vector<char>> expected;
  bool expectBad = false;
  for (std::size_t at = 0; at + 4 <= length;) {
    std::uint32_t n = 0;
    std::memcpy(&n, stream + at, 4);
    if (n < kMin || n > kMax) {
      expectBad = true;
      break;
    }
    if (at + 4 + n > length) break;
    expected.emplace_back(stream + at + 4, stream + at + 4 + n);
    at += 4 + n;
  }

  FrameAssembler frames(kMin, kMax);
  std::vector<std::vector<char>> got;
  bool bad = false;
  std::size_t at = 0, piece = 0;
  std::size_t frameBytes = 0;  // bytes of the current frame so far, its length included
  while (at < length && !bad) {
    char* where = nullptr;
    std::size_t room = frames.Room(&where, [](std::size_t) { return true; });
    Check(room > 0);
    std::size_t want = 1 + ((pieceSeed * 7919u + piece++ * 131u) % 997u);
    std::size_t n = std::min({room, want, length - at});
    std::memcpy(where, stream + at, n);
    at += n;
    frameBytes += n;
    switch (frames.Commit(n)) {
      case FrameAssembler::State::kBadLength:
        bad = true;
        break;
      case FrameAssembler::State::kFrame: {
        std::vector<char> payload;
        frames.Take(&payload);
        Check(frames.Held() == 0 && !frames.Started());
        got.push_back(std::move(payload));
        frameBytes = 0;
        break;
      }
      case FrameAssembler::State::kNeedMore:
        break;
    }
    const std::size_t arrived = frameBytes > 4 ? frameBytes - 4 : 0;
    Check(frames.Held() <= kMax);
    Check(frames.Held() <= std::max<std::size_t>(FrameAssembler::kStep, 2 * arrived));
  }
  Check(bad == expectBad);
  Check(got == expected);
  return 0;
}
