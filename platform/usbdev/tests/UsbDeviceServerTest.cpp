/*
 * Runs a real server and real clients against each other over a socket in a temporary directory.
 * The handler answers some requests at once and holds bulk-in reads and event waits, which lets
 * the tests see what Cancel, Close and Unplug do to a request that is still pending. The handler
 * is called on the server's reader threads, so the tests either poll its counters or read them
 * after a step that proves the callback has run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "usbdev/UsbDeviceServer.h"
#include "usbdev/UsbHostClient.h"

using namespace usbdev;

namespace {

// Bulk-in stays pending until the test releases it; bulk-out echoes its length; control answers
// its data back; reset answers at once.
class HoldingHandler : public DeviceHandler {
 public:
  void OnRequest(ConnectionId, const Request& r, PendingRequest p) override {
    // Guards held, which the reader threads of several connections may fill at once and a test
    // reads from its own thread.
    std::lock_guard<std::mutex> l(mu);
    if (r.kind == kKindBulkIn || r.kind == kKindEventWait) held.push_back(p);
    else if (r.kind == kKindBulkOut) p.Complete(0, static_cast<std::uint32_t>(r.data.size()));
    else if (r.kind == kKindControl) p.CompleteData(r.data);
    else p.Complete(0, 0);
  }
  void OnCancelled(ConnectionId, std::uint32_t, FrameKind) override { ++cancelled; }
  void OnClose(ConnectionId) override { ++closed; }
  void OnMalformed(ConnectionId, const std::string&) override { ++malformed; }
  std::mutex mu;
  std::vector<PendingRequest> held;
  // Atomic because the reader threads count while the test thread reads, without taking mu.
  std::atomic<int> cancelled{0}, closed{0}, malformed{0};
};

struct UsbDeviceServerTest : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/usbdev-XXXXXX";
    // A fresh directory for each test keeps socket paths apart when tests run side by side.
    dir = mkdtemp(tmpl);
    path = dir + "/dev.sock";
    Hello h;
    h.idVendor = 0x1234;
    h.idProduct = 0x00ab;
    h.instance = "SN0001";
    h.path = "\\\\?\\usb#vid_1234&pid_00ab#SN0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    server = std::make_unique<UsbDeviceServer>(h, handler);
    std::string err;
    ASSERT_TRUE(server->Listen(path, &err)) << err;
  }
  void TearDown() override {
    // The server goes first: its destructor removes the socket file and joins the readers, so no
    // callback runs during the rest of the teardown.
    server.reset();
    std::string cmd = "rm -rf " + dir;
    (void)!std::system(cmd.c_str());
  }
  // Declared before the server, which keeps a reference to it, and therefore destroyed after it.
  HoldingHandler handler;
  std::unique_ptr<UsbDeviceServer> server;
  std::string dir, path;
};

TEST_F(UsbDeviceServerTest, HelloNamesTheDevice) {
  UsbHostClient c;
  ASSERT_TRUE(c.Connect(path));
  EXPECT_EQ(c.DeviceHello().idVendor, 0x1234);
  EXPECT_EQ(c.DeviceHello().idProduct, 0x00ab);
  EXPECT_EQ(c.DeviceHello().instance, "SN0001");
  EXPECT_NE(c.DeviceHello().path.find("vid_1234&pid_00ab"), std::string::npos);
}

TEST_F(UsbDeviceServerTest, PendingReadDoesNotHoldUpLaterRequestsAndCancelAbortsIt) {
  UsbHostClient c;
  ASSERT_TRUE(c.Connect(path));
  std::uint32_t readId = c.SendBulkIn(64);
  auto ctl = c.Control({0x40, 4, 0, 0, 3}, {1, 2, 3});
  ASSERT_TRUE(ctl);
  EXPECT_EQ(ctl->status, 0u);
  EXPECT_EQ(ctl->count, 3u);
  // Waits 50 ms for an answer that must not come, since the handler still holds the read.
  EXPECT_FALSE(c.Arrived(readId, 50));
  auto cancel = c.Cancel(kCancelPipe, kPipeBulkIn);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->count, 1u);
  // The aborted answer was sent ahead of the Cancel's own, so it was already stored while the
  // client waited for that one.
  auto read = c.Wait(readId, 1000);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, kStatusAborted);
  // The handler's late answer is discarded, never given to a later read.
  std::lock_guard<std::mutex> l(handler.mu);
  ASSERT_EQ(handler.held.size(), 1u);
  // The Cancel removed the table entry, so Complete finds nothing to answer and says so.
  EXPECT_FALSE(handler.held[0].CompleteData({9}));
  // The handler hears of the cancel right after the answer has gone out.
  for (int i = 0; i < 200 && handler.cancelled.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(handler.cancelled.load(), 1);
}

TEST_F(UsbDeviceServerTest, MalformedFramesGetErrorsAndBadHeadersCloseTheConnection) {
  UsbHostClient c;
  ASSERT_TRUE(c.Connect(path));
  struct Case {
    std::uint16_t kind;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {kKindBulkIn, U32PairPayload(kPipeBulkIn, 0)},          // zero length asked
      {kKindBulkIn, U32PairPayload(kPipeBulkOut, 8)},         // wrong pipe
      {kKindControl, {0x40, 4, 0, 0, 0, 0, 12, 0, 1, 2}},     // data shorter than wLength
      {kKindResetPipe, U32Payload(7)},
      {0x99, {}},
      {kKindBulkIn | kAnswerBit, AnswerPayload(0, 0, nullptr, 0)},
  };
  // One connection serves the whole list, so each case also shows that the bad payload before it
  // left the stream in step.
  for (const Case& k : cases) {
    std::uint32_t id = c.SendFrame(k.kind, k.payload);
    auto a = c.Wait(id, 1000);
    ASSERT_TRUE(a) << k.kind;
    EXPECT_EQ(a->kind, kKindError);
    EXPECT_EQ(a->status, kStatusInvalidParameter);
  }
  // Still usable after bad payloads.
  auto ok = c.ResetPipe(kPipeBulkIn);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 0u);
  // A bad header loses framing: an error frame, then the connection closes.
  std::vector<std::uint8_t> garbage(16, 0xAB);
  ASSERT_TRUE(c.SendRaw(garbage));
  // The error frame repeats the id found in the bad header, which is bytes 8 to 11 of the garbage:
  // 0xABABABAB.
  auto err = c.Wait(GetLe32(&garbage[8]), 1000);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, kKindError);
  // No request has this id; the call only keeps reading until the server's shutdown is seen, which
  // normally ends it well before the second is up.
  EXPECT_FALSE(c.Arrived(12345, 1000));
  EXPECT_TRUE(c.DeviceGone());
  // Six bad payloads and one bad header make 7. The server reports the header to the handler
  // before it shuts the socket down, so the count is complete once the client has seen the end.
  EXPECT_GE(handler.malformed.load(), 7);
}

TEST_F(UsbDeviceServerTest, UnplugFailsPendingRequestsWithDeviceGoneAndRefusesNewConnections) {
  UsbHostClient a, b;
  ASSERT_TRUE(a.Connect(path));
  ASSERT_TRUE(b.Connect(path));
  std::uint32_t r1 = a.SendBulkIn(16);
  std::uint32_t r2 = b.SendEventWait();
  // A connection's frames are handled in order, so the answer to this reset proves that the read
  // sent before it is in the pending table when Unplug runs.
  ASSERT_TRUE(a.Arrived(a.SendResetPipe(1), 1000));
  ASSERT_TRUE(b.Arrived(b.SendResetPipe(1), 1000));
  server->Unplug();
  for (auto [client, id] : {std::pair{&a, r1}, std::pair{&b, r2}}) {
    auto ans = client->Wait(id, 1000);
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->status, kStatusDeviceGone);
    // An id that was not sent: this pumps until the gone frame or the end of the socket is read.
    client->Arrived(0xFFFF, 200);
    EXPECT_TRUE(client->DeviceGone());
  }
  // Exact without polling, because Unplug joins the readers and each calls OnClose before it ends.
  EXPECT_EQ(handler.closed.load(), 2);
  UsbHostClient c;
  EXPECT_FALSE(c.Connect(path, 200));
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST_F(UsbDeviceServerTest, DuplicateIdIsRefusedAndCloseAbortsPending) {
  UsbHostClient c;
  ASSERT_TRUE(c.Connect(path));
  std::uint32_t id = c.SendBulkIn(8);
  std::vector<std::uint8_t> dup = EncodeFrame(kKindBulkIn, id, U32PairPayload(kPipeBulkIn, 8));
  // Sent raw because SendFrame would give the frame a new id.
  ASSERT_TRUE(c.SendRaw(dup));
  auto first = c.Wait(id, 1000);  // the refusal of the duplicate arrives under the same id
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, kStatusInvalidParameter);
  std::uint32_t closeId = c.SendClose();
  // The first Wait took the refusal out of the client's table, so the same id now brings the
  // answer of the original read, aborted by the Close.
  auto pend = c.Wait(id, 1000);
  ASSERT_TRUE(pend);
  EXPECT_EQ(pend->status, kStatusAborted);
  auto closed = c.Wait(closeId, 1000);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 0u);
  // The Close is answered before the handler's OnClose runs, so the counter gets up to a second
  // (100 times 10 ms) to follow.
  for (int i = 0; i < 100 && handler.closed.load() == 0; ++i) usleep(10000);
  EXPECT_EQ(handler.closed.load(), 1);
}

}  // namespace
