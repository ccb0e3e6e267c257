// platformd against malformed requests: each gets an error reply or a closed connection, and the
// daemon goes on serving everyone else.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/wire.h"
#include "platform/named.h"
#include "platform/test/daemon.h"
#include "platform/test/root.h"

using namespace platform;
using platformd::wire::Op;
using platformd::wire::Writer;

namespace {

// Speaks to the daemon over a raw Unix socket, so that frames the normal client would not produce
// can be sent. SetUp creates a named event through the ordinary API, which brings the daemon up
// before Connect needs its socket. A test then connects, says Hello where the request needs it,
// and alternates SendBytes with ReadStatus, one reply per request. The event held in keep_ stands
// for another client whose state must survive.
class DaemonProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    keep_.reset(CreateEventW(nullptr, TRUE, TRUE, u"Global\\Keep"));  // starts the daemon
    ASSERT_TRUE(keep_);
  }

  // The caller owns the returned descriptor. The socket path with its terminating null must fit
  // sun_path. The check is an EXPECT because a fatal gtest assertion can only be used in a
  // function returning void.
  int Connect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root_.HostPath() + "/platformd.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // MSG_NOSIGNAL turns a write to a connection the daemon has closed into an error; otherwise
  // SIGPIPE would end the test process.
  static void SendBytes(int fd, const std::vector<char>& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The reply's status, or -1 when the daemon closed the connection (bounded wait).
  static long long ReadStatus(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives -2, distinct from -1, so a silent daemon cannot pass where a closed
    // connection is expected.
    if (::poll(&p, 1, 5000) != 1) return -2;
    std::uint32_t length = 0;
    // The length does not count its own four bytes. MSG_WAITALL waits for all of them, and a
    // closed connection yields fewer, hence -1.
    if (::recv(fd, &length, 4, MSG_WAITALL) != 4) return -1;
    std::vector<char> payload(length);
    if (::recv(fd, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return -1;
    platformd::wire::Reader r(payload.data(), payload.size());
    // These three reads step over the rest of the header, 4 + 2 + 2 bytes; the status is the first
    // field after it.
    r.U32();
    r.U16();
    r.U16();
    return r.U32();
  }

  // Must come first on a connection that is to be served: a request sent before it gets the
  // connection closed.
  void Hello(int fd) {
    Writer w(7, Op::kHello);
    w.U32(platformd::wire::kVersion).U32(0xFFFFFFFFu).Str(u"S-1-5-21-1-2-3-1001");
    SendBytes(fd, w.Frame());
    ASSERT_EQ(ReadStatus(fd), 0);
  }

  // Declared before keep_, so the event handle is closed while the root still exists.
  test::TempRoot root_;
  UniqueHandle keep_;
};

// The announced length and the real number of body bytes are separate, so a frame can lie about
// its size. RawFrame(3, 3) is 7 bytes long.
std::vector<char> RawFrame(std::uint32_t length, std::size_t bodyBytes) {
  std::vector<char> bytes(4 + bodyBytes, '\x01');
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

TEST_F(DaemonProtocol, BrokenFramingClosesOnlyThatConnection) {
  // The first frame announces 0x7FFFFFFF bytes but sends 8, so it must be refused on the length
  // alone; a daemon waiting for the rest would make ReadStatus return -2.
  const std::vector<char> frames[] = {
      RawFrame(0x7FFFFFFF, 8),  // beyond the size limit
      RawFrame(3, 3),           // shorter than a header
      Writer(9, Op::kCreateEvent).Str(u"Global\\Early").U8(0).U8(0).U8(0).U8(0).Frame(),  // before hello
      Writer(9, Op::kHello).U32(999).U32(1).Frame(),  // unknown version
  };
  for (const auto& frame : frames) {
    // A new connection for each frame, since the previous one should be closed by now.
    int fd = Connect();
    SendBytes(fd, frame);
    EXPECT_EQ(ReadStatus(fd), -1);
    ::close(fd);
  }
  EXPECT_TRUE(test::DaemonRunning());
  // The event was created signalled and manual-reset, so a zero wait succeeds as long as its
  // handle still works.
  EXPECT_EQ(WaitForSingleObject(keep_.get(), 0), WAIT_OBJECT_0);
}

TEST_F(DaemonProtocol, BadFieldsGetAnErrorReply) {
  int fd = Connect();
  Hello(fd);
  // All cases share one connection, so each refusal must leave the stream at the start of the next
  // frame. The string of 1000 and the 0xFFFFFFFF sessions are only announced, with nothing behind
  // the count.
  struct {
    const char* what;
    std::vector<char> frame;
    long long status;
  } cases[] = {
      {"truncated create", Writer(1, Op::kCreateEvent).Str(u"Global\\Cut").Frame(), ERROR_INVALID_PARAMETER},
      {"string longer than its frame", Writer(2, Op::kOpenObject).U8(1).U32(SYNCHRONIZE).U32(1000).Frame(),
       ERROR_INVALID_PARAMETER},
      {"unknown operation", Writer(3, static_cast<Op>(0x7777)).Frame(), ERROR_INVALID_FUNCTION},
      {"unknown kind", Writer(4, Op::kOpenObject).U8(9).U32(SYNCHRONIZE).Str(u"Global\\Keep").Frame(),
       ERROR_INVALID_PARAMETER},
      {"a handle it never got", Writer(5, Op::kSetEvent).U64(12345).Frame(), ERROR_INVALID_HANDLE},
      {"semaphore above its maximum", Writer(6, Op::kCreateSemaphore).Str(u"Global\\S").I32(5).I32(1).U8(0).U8(0).Frame(),
       ERROR_INVALID_PARAMETER},
      {"huge mapping", Writer(7, Op::kCreateMapping).Str(u"Global\\M").U64(~0ull).U8(0).U8(0).Frame(),
       ERROR_NOT_ENOUGH_MEMORY},
      {"too many sessions", Writer(8, Op::kSetSessions).U32(1).U32(0xFFFFFFFF).Frame(), ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SendBytes(fd, c.frame);
    EXPECT_EQ(ReadStatus(fd), c.status) << c.what;
  }
  // The connection still works.
  SendBytes(fd, Writer(9, Op::kPing).Frame());
  EXPECT_EQ(ReadStatus(fd), 0);
  ::close(fd);
}

// Each field the daemon reads has its bound: one past it fails the request as malformed before
// anything else is looked at (the handles below were never given, which is what the cases at the
// bound hear).
TEST_F(DaemonProtocol, FieldsPastTheirBoundsGetAnErrorReply) {
  int fd = Connect();
  Hello(fd);
  // Builds a complete request whatever the count, with no environment and an empty directory, so
  // 256 and 257 differ only in the number of arguments.
  auto start = [](std::uint32_t arguments) {
    Writer w(1, Op::kScmStart);
    w.U64(12345).Bytes("/bin/true").U32(arguments);
    for (std::uint32_t i = 0; i < arguments; ++i) w.Bytes("a");
    w.U32(0).Bytes("");
    return w.Frame();
  };
  // Writes all n entries, with ids 1 to n, so 1025 is refused for its count and not for missing
  // data.
  auto sessions = [](std::uint32_t n) {
    Writer w(1, Op::kSetSessions);
    w.U32(1).U32(n);
    for (std::uint32_t i = 0; i < n; ++i) w.U32(i + 1).Str(u"u").Str(u"S-1-5-21-1-2-3-1001");
    return w.Frame();
  };
  // One character past the bound; substr(1) gives the 256 that are still accepted.
  const std::u16string longName(257, u'n');
  // In the pairs, ERROR_INVALID_HANDLE shows that the bound check passed and the handle lookup was
  // reached. The endpoint case has a proper 16-byte class id, so only its 257-byte endpoint is out
  // of range.
  struct {
    const char* what;
    std::vector<char> frame;
    long long status;
  } cases[] = {
      {"257 arguments", start(257), ERROR_INVALID_PARAMETER},
      {"256 arguments", start(256), ERROR_INVALID_HANDLE},
      {"1025 sessions", sessions(1025), ERROR_INVALID_PARAMETER},
      {"control data past its bound",
       Writer(1, Op::kScmControl).U64(12345).U32(1).U32(0).Bytes(std::string(8257, 'd')).U8(0).Frame(),
       ERROR_INVALID_PARAMETER},
      {"control data at its bound",
       Writer(1, Op::kScmControl).U64(12345).U32(1).U32(0).Bytes(std::string(8256, 'd')).U8(0).Frame(),
       ERROR_INVALID_HANDLE},
      {"long service name", Writer(1, Op::kScmOpenService).U64(12345).Str(longName).U32(0).U8(0).Frame(),
       ERROR_INVALID_PARAMETER},
      {"service name at its bound",
       Writer(1, Op::kScmOpenService).U64(12345).Str(longName.substr(1)).U32(0).U8(0).Frame(),
       ERROR_INVALID_HANDLE},
      {"long dispatcher name", Writer(1, Op::kScmConnect).Str(longName).Frame(), ERROR_INVALID_PARAMETER},
      {"long endpoint",
       Writer(1, Op::kRegisterClass).Bytes(std::string(16, 'g')).U32(1).Bytes(std::string(257, 'e')).U8(1).Frame(),
       ERROR_INVALID_PARAMETER},
      {"long class id", Writer(1, Op::kLookupClass).Bytes(std::string(17, 'g')).Frame(), ERROR_INVALID_PARAMETER},
      {"long device socket",
       Writer(1, Op::kPlug).Str(u"\\\\?\\long").Str(u"ID").Bytes(std::string(4097, 's')).Str(u"").Frame(),
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SendBytes(fd, c.frame);
    EXPECT_EQ(ReadStatus(fd), c.status) << c.what;
  }
  // A ping answered with 0 shows that the refused frames, large ones included, were consumed
  // whole.
  SendBytes(fd, Writer(9, Op::kPing).Frame());
  EXPECT_EQ(ReadStatus(fd), 0);
  ::close(fd);
}

}  // namespace
