// Frames of the local-server wire as their bytes arrive: a frame's buffer grows with what came,
// never with what its length announces, so an announced length costs nothing until it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::detail::comlocal {

// Assembles one frame at a time from the bytes of a stream (no socket: fuzzable on its own).
class FrameAssembler {
 public:
  enum class State { kNeedMore, kFrame, kBadLength };

  // Frames of at least minLength and at most maxLength payload bytes are accepted.
  FrameAssembler(std::uint32_t minLength, std::uint32_t maxLength);

  // Where the next bytes go and how many may go there: never past the end of the current frame,
  // so a reader takes no byte of the next one. `grow` is called before the payload buffer grows,
  // with the number of bytes it grows by; answering false leaves the room unchanged (nothing to
  // receive into then: Room answers 0).
  template <typename Grow>
  std::size_t Room(char** where, Grow&& grow) {
    if (have_ < 4) {
      *where = head_ + have_;
      return 4 - have_;
    }
    std::size_t got = have_ - 4;
    if (got == payload_.size()) {
      std::size_t next = NextSize();
      if (next > payload_.size()) {
        if (!grow(next - payload_.size())) return 0;
        payload_.reserve(next);  // exactly: a doubling vector could hold twice what arrived
        payload_.resize(next);
      }
    }
    *where = payload_.data() + got;
    return payload_.size() - got;
  }
  // Accounts for n bytes written into Room's space.
  State Commit(std::size_t n);

  // True while part of a frame has arrived.
  bool Started() const { return have_ > 0; }
  // The payload of a complete frame (after kFrame); the assembler then waits for the next frame.
  void Take(std::vector<char>* payload);
  // Bytes of payload buffer held now.
  std::size_t Held() const { return payload_.capacity(); }

  // The first size of a frame's buffer; it then doubles as it fills, so it holds at most twice
  // what has arrived (or kStep), and never more than the frame's length.
  static constexpr std::size_t kStep = 64 * 1024;

 private:
  std::size_t NextSize() const;

  std::uint32_t minLength_;
  std::uint32_t maxLength_;
  char head_[4] = {};
  std::uint32_t length_ = 0;
  std::size_t have_ = 0;  // bytes of the current frame so far, its 4-byte length included
  std::vector<char> payload_;
};

}  // namespace platform::detail::comlocal
