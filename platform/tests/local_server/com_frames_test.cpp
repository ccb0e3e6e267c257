// Frames of the local-server wire: a frame's buffer grows with the bytes that arrived, not with
// the length it announces; a receiver waits for a frame to begin and for a begun one to end only
// within its limits, and a length out of range ends the connection at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "com_local.h"
#include "com_local_frames.h"

namespace platform::detail::comlocal {
namespace {

using Clock = std::chrono::steady_clock;

// The four bytes are the number in the machine's own byte order, and it counts the payload only:
// Header(6) goes before six bytes, making ten on the wire.
std::string Header(std::uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), 4); }

TEST(ComFrames, AnAnnouncedLengthCostsOnlyWhatHasArrived) {
  constexpr std::uint32_t kLength = 16u << 20;
  FrameAssembler frame(kMinFrame, kMaxRequest);
  std::size_t granted = 0;
  // Receives the number of bytes the buffer wants to add, not its new total, which is why the sum
  // can be compared with Held().
  auto grow = [&](std::size_t bytes) {
    granted += bytes;
    return true;
  };
  const std::string head = Header(kLength);
  std::vector<char> sent;
  std::size_t at = 0;
  // Passes n more bytes of the stream to the assembler, never more at a time than Room() offers.
  // The position carries over between calls, so the three feeds below form one continuous frame.
  auto feed = [&](std::size_t n) {
    while (n > 0) {
      char* where = nullptr;
      std::size_t room = frame.Room(&where, grow);
      ASSERT_GT(room, 0u);
      std::size_t take = std::min(room, n);
      for (std::size_t i = 0; i < take; ++i, ++at) {
        // The first four bytes are the length; after that each value depends on its position, so
        // payload bytes that move or go missing show up in the final comparison.
        char c = at < 4 ? head[at] : static_cast<char>(at * 31);
        where[i] = c;
        if (at >= 4) sent.push_back(c);
      }
      n -= take;
      FrameAssembler::State state = frame.Commit(take);
      ASSERT_NE(state, FrameAssembler::State::kBadLength);
      // Only the last byte, at 4 + 16777216 = 16777220, may complete the frame; every earlier
      // commit must ask for more.
      if (at == 4 + kLength) {
        ASSERT_EQ(state, FrameAssembler::State::kFrame);
      } else {
        ASSERT_EQ(state, FrameAssembler::State::kNeedMore);
      }
    }
  };
  feed(4 + 100);
  EXPECT_EQ(frame.Held(), FrameAssembler::kStep) << "the announced 16 MiB are not taken at once";
  EXPECT_EQ(granted, FrameAssembler::kStep);
  feed(3u << 20);
  // After both feeds 3145828 payload bytes have arrived, so at most 6291656 may be held: the
  // buffer may run ahead of the data, but no further than double.
  EXPECT_LE(frame.Held(), 2 * (at - 4));
  EXPECT_EQ(granted, frame.Held());
  feed(4 + kLength - at);
  std::vector<char> payload;
  // Taking the payload also resets the assembler: no frame is begun and no memory is held
  // afterwards.
  frame.Take(&payload);
  EXPECT_EQ(payload.size(), kLength);
  EXPECT_TRUE(payload == sent);
  EXPECT_FALSE(frame.Started());
  EXPECT_EQ(frame.Held(), 0u);
}

TEST(ComFrames, AReceiverEndsWithinItsLimits) {
  // The first limit covers the wait for a frame to begin, the second the time from its beginning
  // to its end.
  constexpr int kIdleMs = 150, kFrameMs = 150;
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // sent 40 ms apart
    bool closeAfter;
    bool memory;  // whether the receiver gets memory for the frame
    FrameResult expected;
  };
  const std::string whole = Header(6) + "abcdef";
  // In the trickle, pieces arrive every 40 ms, yet the last is due at 240 ms, past the 150 ms for
  // a frame, so steady progress must not extend the limit. The whole frame is cut into 2, 5 and 3
  // bytes, splitting both its length and its payload, and is complete after about 80 ms.
  const Case cases[] = {
      {"nothing sent", {}, false, true, FrameResult::kTimedOut},
      {"only the length", {Header(1000)}, false, true, FrameResult::kTimedOut},
      {"a trickle slower than the frame's time", {Header(12), "ab", "cd", "ef", "gh", "ij", "kl"}, false, true,
       FrameResult::kTimedOut},
      {"too long", {Header(kMaxRequest + 1)}, false, true, FrameResult::kBadLength},
      {"too short", {Header(1)}, false, true, FrameResult::kBadLength},
      {"gone in the middle", {Header(10), "abc"}, true, true, FrameResult::kClosed},
      {"whole in pieces", {whole.substr(0, 2), whole.substr(2, 5), whole.substr(7)}, false, true,
       FrameResult::kFrame},
      {"no memory to be had", {whole}, false, false, FrameResult::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread writer([&] {
      for (const std::string& piece : c.pieces) {
        ::send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      // Only the sending direction ends, so the reader sees the end of the stream while the
      // descriptor stays open until after the join.
      if (c.closeAfter) ::shutdown(pair[1], SHUT_WR);
    });
    std::vector<char> payload;
    const auto start = Clock::now();
    FrameReader reader;
    FrameResult got = reader.Receive(pair[0], FrameLimits{kMaxRequest, kIdleMs, kFrameMs}, &payload,
                                     [&](std::size_t, Clock::time_point deadline) {
                                       if (c.memory) return true;
                                       // Plays a wait for memory that lasts until the frame's
                                       // deadline. Refusal then has to come out as a timeout, even
                                       // though all the bytes were sent.
                                       std::this_thread::sleep_until(deadline);
                                       return false;
                                     });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expected));
    EXPECT_LT(ms, kIdleMs + kFrameMs + 1000) << "ended within its limits plus a second";
    if (c.expected == FrameResult::kFrame) {
      EXPECT_EQ(std::string(payload.begin(), payload.end()), "abcdef");
    }
    // The writer uses the descriptors and this case by reference, so it must finish before they
    // are closed or go out of scope.
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

// One read takes what has arrived, which may run into the next frame: every frame still comes out
// whole, in order, with nothing of one given to another.
TEST(ComFrames, FramesSentTogetherComeOutWholeAndInOrder) {
  auto pattern = [](std::size_t n, int seed) {
    std::string s(n, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 1, byte 0 is 17
    // but byte 256 is 18, so a block shifted by 256 is noticed.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return s;
  };
  auto frame = [](const std::string& payload) { return Header(static_cast<std::uint32_t>(payload.size())) + payload; };
  const std::size_t ahead = FrameReader::kAhead;
  struct Case {
    const char* what;
    std::vector<std::string> payloads;
    std::vector<std::size_t> cuts;  // the stream is written in pieces ending at these offsets
  };
  // The cut at 1013 lets through all 9 bytes of the "hello" frame, the next length and 1000 bytes
  // of its payload. The cuts at 2 and 10 fall inside the first and the second length. A payload of
  // ahead - 4 makes a frame of exactly ahead bytes with its length.
  const std::vector<Case> cases = {
      {"two short frames in one write", {"abcdef", "xyz"}, {}},
      {"a short frame and the start of a long one, the rest later",
       {"hello", pattern(3 * ahead + 17, 1)}, {4 + 5 + 4 + 1000}},
      {"a payload just longer than one read", {pattern(ahead + 1, 2), "ok"}, {}},
      {"a long frame, then short ones, all at once", {pattern(200000, 3), "a1", pattern(ahead - 4, 4), "b2"}, {}},
      {"a length split from its payload", {"split", "later"}, {2, 4 + 5 + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stream;
    for (const std::string& p : c.payloads) stream += frame(p);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread writer([&] {
      std::size_t from = 0;
      std::vector<std::size_t> ends = c.cuts;
      // The end of the stream is the last cut, so a case without cuts is written as one piece.
      ends.push_back(stream.size());
      for (std::size_t end : ends) {
        // A send may take only part of a long piece, so it repeats until the piece is out.
        for (std::size_t at = from; at < end;) {
          ssize_t n = ::send(pair[1], stream.data() + at, end - at, MSG_NOSIGNAL);
          if (n <= 0) return;
          at += static_cast<std::size_t>(n);
        }
        from = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // One reader serves all frames of a connection, because bytes it read beyond one frame stay in
    // it for the next Receive.
    FrameReader reader;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      std::vector<char> payload;
      ASSERT_EQ(static_cast<int>(reader.Receive(pair[0], FrameLimits{kMaxRequest, 5000, 5000}, &payload)),
                static_cast<int>(FrameResult::kFrame))
          << "frame " << i;
      EXPECT_TRUE(std::string(payload.begin(), payload.end()) == c.payloads[i]) << "frame " << i;
    }
    // After the last frame nothing may be left over in the reader.
    EXPECT_FALSE(reader.HoldsMore());
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

}  // namespace
}  // namespace platform::detail::comlocal
