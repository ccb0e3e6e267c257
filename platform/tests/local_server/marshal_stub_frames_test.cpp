// What the stub answers to requests that do not follow the wire: a malformed request gets an
// error reply, a broken frame ends the connection, and the server keeps serving proper calls.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "comserver_test_support.h"
#include "platform/test/com.h"
#include "platform/test/root.h"

namespace platform::comserver_test {
namespace {

class StubFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<test::RunningClass> list;
    ASSERT_TRUE(test::ListRunningClasses(&list));
    ASSERT_EQ(list.size(), 1u);
    endpoint_ = list[0].endpoint;
  }
  void TearDown() override {
    server_.Stop();
    test::ResetLocalServers();
    test::ResetComRuntime();
  }
  int Connect() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, endpoint_.data(), endpoint_.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + endpoint_.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  // Sends one frame with the given length field and payload; answers the reply's payload, or
  // "closed" when the server ended the connection.
  static std::string Exchange(int fd, const std::string& payload, std::uint32_t length) {
    std::string frame(reinterpret_cast<const char*>(&length), 4);
    frame += payload;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::uint32_t n = 0;
    if (::recv(fd, &n, 4, MSG_WAITALL) != 4) return "closed";
    std::string reply(n, '\0');
    if (n && ::recv(fd, reply.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return "closed";
    return reply;
  }
  static std::string Exchange(int fd, const std::string& payload) {
    return Exchange(fd, payload, static_cast<std::uint32_t>(payload.size()));
  }
  template <class T>
  static std::string Le(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static HRESULT Result(const std::string& reply) {
    HRESULT hr = E_UNEXPECTED;
    if (reply.size() >= 4) std::memcpy(&hr, reply.data(), 4);
    return hr;
  }
  // Control(0, null, null, &bufIn of type vt with zero bytes, null).
  static std::string BufIn(const std::string& head, std::uint16_t vt) {
    return head + Le<std::int32_t>(0) + std::string(2, '\0') + "\1" + Le(vt) + std::string(22, '\0') +
           std::string(1, '\0');
  }
  // A proper CreateInstance; answers the object id.
  std::uint64_t Create(int fd) {
    std::string reply = Exchange(fd, Le<std::uint16_t>(1) + Le<std::uint32_t>(16) +
                                         std::string(reinterpret_cast<const char*>(&CLSID_TestHal), 16));
    EXPECT_EQ(Result(reply), S_OK);
    std::uint64_t id = 0;
    if (reply.size() == 12) std::memcpy(&id, reply.data() + 4, 8);
    return id;
  }

  test::TempRoot root_;
  ApartmentServer server_;
  std::string endpoint_;
};

TEST_F(StubFrames, MalformedRequestsGetErrorsAndTheConnectionGoesOn) {
  int fd = Connect();
  std::uint64_t id = Create(fd);
  ASSERT_NE(id, 0u);
  auto call = [&](std::uint16_t method) { return Le<std::uint16_t>(2) + Le(id) + Le(method); };
  struct Case {
    const char* name;
    std::string payload;
    HRESULT hr;
  };
  const Case cases[] = {
      {"unknown operation", Le<std::uint16_t>(77) + "xx", E_NOTIMPL},
      {"call without object id", Le<std::uint16_t>(2) + "abc", E_INVALIDARG},
      {"object nobody created", Le<std::uint16_t>(2) + Le<std::uint64_t>(id + 1000) + Le<std::uint16_t>(2) + "\1",
       RPC_E_DISCONNECTED},
      {"unknown method", call(9), E_NOTIMPL},
      {"truncated arguments", call(1) + Le<std::int32_t>(5), E_INVALIDARG},
      {"trailing bytes", call(2) + "\1" + "junk", E_INVALIDARG},
      {"pointer flag out of range", call(2) + "\7", E_INVALIDARG},
      {"BSTR longer than the frame", call(4) + "\1" + Le<std::uint32_t>(1u << 30), E_INVALIDARG},
      {"interface VARIANT as raw bytes", BufIn(call(3), 13), E_INVALIDARG},
      {"scalar VARIANT as raw bytes", BufIn(call(3), 3), S_OK},
      {"array data longer than the frame", call(3) + Le<std::int32_t>(0) + std::string("\0\0\0", 3) + "\1" +
                                                Le<std::uint16_t>(0x2011) + std::string(6, '\0') + "\1" +
                                                Le<std::uint16_t>(0) + Le<std::int32_t>(0) + Le<std::uint32_t>(99),
       E_INVALIDARG},
      {"create with short class id", Le<std::uint16_t>(1) + Le<std::uint32_t>(3) + "abc", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    std::string reply = Exchange(fd, c.payload);
    EXPECT_EQ(Result(reply), c.hr) << c.name;
  }
  // The same connection still serves a proper call: UnlockScanner with a status pointer.
  std::string reply = Exchange(fd, call(2) + "\1");
  EXPECT_EQ(Result(reply), static_cast<HRESULT>(0xE0010007u));
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply[4], 1);
  // A release with trailing bytes is refused and keeps the object; a proper one ends it.
  EXPECT_EQ(Result(Exchange(fd, Le<std::uint16_t>(3) + Le(id) + "x")), E_INVALIDARG);
  EXPECT_EQ(Result(Exchange(fd, call(2) + "\1")), static_cast<HRESULT>(0xE0010007u));
  EXPECT_EQ(Result(Exchange(fd, Le<std::uint16_t>(3) + Le(id))), S_OK);
  EXPECT_EQ(Result(Exchange(fd, call(2) + "\1")), RPC_E_DISCONNECTED);
  ::close(fd);
}

TEST_F(StubFrames, BrokenFramingEndsOnlyThatConnection) {
  for (std::uint32_t length : {0u, 1u, (64u << 20) + 1}) {
    int fd = Connect();
    EXPECT_EQ(Exchange(fd, "", length), "closed") << length;
    ::close(fd);
  }
  // A client that leaves in the middle of a frame.
  int fd = Connect();
  std::uint32_t length = 100;
  ::send(fd, &length, 4, MSG_NOSIGNAL);
  ::send(fd, "ab", 2, MSG_NOSIGNAL);
  ::close(fd);

  InOtherApartment([] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    LONG status = 0;
    EXPECT_EQ(hal->LockScanner(1, &status, 0), S_OK);
  });
}

TEST_F(StubFrames, OutArrayClaimingMoreThanItHoldsIsRefused) {
  InOtherApartment([] {
    ComPtr<IQSNHAL> hal;
    ASSERT_EQ(CreateInstance(CLSID_TestHal, CLSCTX_LOCAL_SERVER, &hal), S_OK);
    VARIANT out{};
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    EXPECT_EQ(hal->Control(kRaiseCount, nullptr, nullptr, nullptr, &out), E_UNEXPECTED);
    EXPECT_EQ(out.vt, VT_EMPTY);  // the old array was cleared, nothing read past the data
  });
}

}  // namespace
}  // namespace platform::comserver_test
